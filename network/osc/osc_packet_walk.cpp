/*
 * Walks a received datagram recursively. walkPacket treats the whole buffer as one element, and
 * walkElement sends it to walkBundle or walkMessage by its header. walkBundle reads each
 * size-prefixed element and walks it in turn. The datagram's first byte is passed down as origin
 * so every Reader checks alignment against it, and each element's end bounds what its readers may
 * touch.
 */
#include "network/osc/osc_packet_walk.h"

#include "network/osc/osc_error.h"

#include <cstring>

namespace OSCPP::Server {

namespace {

constexpr char kBundleTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
constexpr size_t kBundleHeader = 16; // tag and 8-byte time tag

void walkMessage(const std::byte* origin, const std::byte* begin, const std::byte* end,
                 const MessageHandler& handler)
{
    // A message needs at least one word for its address.
    if (end - begin < 4)
        throw UnderrunError();
    Reader r(origin, begin, end);
    const std::string_view address = r.string();
    // An address alone is not enough; a type-tag string must follow.
    if (r.atEnd())
        throw UnderrunError();
    const std::string_view tags = r.string();
    if (tags.empty() || tags.front() != ',')
        throw ParseError("Tag string doesn't start with ','");
    // Argument reads are bounded by the element's end, so they cannot run into the next element.
    ArgReader args(tags.substr(1), Reader(origin, r.position(), end));
    handler(address, args);
}

void walkElement(const std::byte* origin, const std::byte* begin, const std::byte* end,
                 const MessageHandler& handler, int depth);

void walkBundle(const std::byte* origin, const std::byte* begin, const std::byte* end,
                const MessageHandler& handler, int depth)
{
    // The top-level bundle is walked at depth 1, so 32 levels of bundles pass and a 33rd is
    // refused.
    if (depth > kMaxBundleDepth)
        throw ParseError("Bundle nesting too deep");
    // isBundle already made sure the 16 header bytes exist.
    Reader r(origin, begin + kBundleHeader, end);
    while (!r.atEnd()) {
        const int32_t size = r.int32();
        // A negative size or one larger than what is left counts as an underrun; a size that is
        // not a multiple of 4 leaves any further size read unaligned, which throws.
        if (size < 0 || static_cast<size_t>(size) > r.remaining())
            throw UnderrunError();
        const std::byte* element = r.position();
        // Advance first: the element's bytes are its own business.
        r = Reader(origin, element + size, end);
        walkElement(origin, element, element + size, handler, depth);
    }
}

void walkElement(const std::byte* origin, const std::byte* begin, const std::byte* end,
                 const MessageHandler& handler, int depth)
{
    if (isBundle(begin, static_cast<size_t>(end - begin)))
        walkBundle(origin, begin, end, handler, depth + 1);
    else
        walkMessage(origin, begin, end, handler);
}

} // namespace

bool isBundle(const std::byte* data, size_t size)
{
    // Needs the whole 16-byte header, not only the tag.
    return size >= kBundleHeader && std::memcmp(data, kBundleTag, sizeof kBundleTag) == 0;
}

void walkPacket(const void* data, size_t size, const MessageHandler& handler)
{
    const auto* begin = static_cast<const std::byte*>(data);
    walkElement(begin, begin, begin + size, handler, 0);
}

} // namespace OSCPP::Server
