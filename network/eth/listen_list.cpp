/*
 * Turns listen-list text into host and port pairs. Each non-empty line is split at ':' by
 * nkx::str::split; the first piece is the host and the second is read by parsePort. A "*" host
 * expands into one entry per given host address.
 */
#include "network/eth/listen_list.h"

#include <climits>

#include "foundation/nkx/str.h"

namespace corvane::eth {

// Examples: " +8080\r" gives 8080, "-5" gives -5 and "x" gives 0. A digit run that passes INT_MAX
// gives 0 at once, which also keeps v from overflowing.
int parsePort(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > INT_MAX)
            return 0; // not a port either way
    }
    return static_cast<int>(negative ? -v : v);
}

std::vector<e_listen> parseListenList(std::string_view text, const std::vector<std::string>& hostAddresses)
{
    std::vector<e_listen> out;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string line(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.empty())
            continue;
        std::vector<std::string> pieces;
        nkx::str::split(line, pieces, ':');
        const std::string host = pieces.empty() ? std::string() : pieces[0];
        const int port = pieces.size() > 1 ? parsePort(pieces[1]) : 0;
        // With an empty hostAddresses list, a "*" line yields no entry at all.
        if (host == "*") {
            for (const auto& address : hostAddresses)
                out.push_back({address, port});
        } else {
            out.push_back({host, port});
        }
    }
    return out;
}

} // namespace corvane::eth
