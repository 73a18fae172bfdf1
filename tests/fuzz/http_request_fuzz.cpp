// Request parsing (head, body, multipart) over arbitrary bytes, delivered
// whole and in small pieces. Every part it reports must lie in the body.
// fuzz-sources: network/http/request.cpp network/http/args.cpp network/http/byte_reader.cpp foundation/nkx/str.cpp foundation/nkx/utf.cpp
// fuzz-options: -max_len=70000
#include "network/http/byte_reader.h"
#include "network/http/request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace corvane::eth::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (size_t chunk : {size_t{0}, size_t{7}}) {
        MemorySource src(data, size, chunk);
        ByteReader in(src);
        Request r;
        RequestLimits limits;
        limits.bodyBytes = 65536; // keep runs fast
        r.read(in, limits);
        std::string path;
        Args args;
        r.splitTarget(path, args);
        (void)r.getBody();
        const auto* begin = r.body().data();
        const auto* end = begin + r.body().size();
        for (const auto& c : r.contents()) {
            if (c->size > 0 && (c->data < begin || c->data + c->size > end))
                std::abort();
        }
    }
    return 0;
}
