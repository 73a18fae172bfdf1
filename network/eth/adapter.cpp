#include "network/eth/adapter.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace corvane::eth {

std::string Adapter::hwAddrText() const
{
    std::string out;
    for (size_t i = 0; i < hwAddr.size(); ++i) {
        if (i)
            out += '-';
        out += fmt::format("{:02X}", hwAddr[i]);
    }
    return out;
}

namespace {

// Fields of one line, split at blanks and tabs.
std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

bool hex32(std::string_view text, uint32_t& out)
{
    if (text.empty() || text.size() > 8)
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

// The kernel prints the address in host byte order of a little or big
// endian machine alike: the 32-bit value is the in_addr as stored.
std::string dotted(uint32_t stored)
{
    in_addr a{};
    a.s_addr = stored;
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
}

} // namespace

std::vector<e_gateway> parseRouteTable(std::string_view text)
{
    constexpr uint32_t kGatewayFlag = 0x0002; // RTF_GATEWAY
    std::vector<e_gateway> out;
    bool header = true;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (header) { // "Iface Destination Gateway Flags ..."
            header = false;
            continue;
        }
        const auto f = fields(line);
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
        if (f.size() < 8)
            continue;
        uint32_t gateway = 0, flags = 0, mask = 0;
        if (!hex32(f[2], gateway) || !hex32(f[3], flags) || !hex32(f[7], mask))
            continue;
        if (!(flags & kGatewayFlag))
            continue;
        out.push_back({std::string(f[0]), dotted(gateway), dotted(mask)});
    }
    return out;
}

} // namespace corvane::eth
