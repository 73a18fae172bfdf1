// A multipart form body over arbitrary bytes, behind a fixed request head
// that announces it, so every run reaches the part parser: parts, their
// header lines and their data. Every part lies in the body, in order, and
// the body is the input unchanged.
// fuzz-sources: network/http/request.cpp network/http/args.cpp network/http/byte_reader.cpp foundation/nkx/str.cpp foundation/nkx/utf.cpp
// fuzz-options: -max_len=65536
#include "network/http/byte_reader.h"
#include "network/http/request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace corvane::eth::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes = "POST /filetransfer HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
                        "Content-Length: " + std::to_string(size) + "\r\n\r\n";
    bytes.append(reinterpret_cast<const char*>(data), size);
    MemorySource src(bytes.data(), bytes.size(), 0);
    ByteReader in(src);
    Request r;
    r.read(in);
    if (r.body().size() != size || (size > 0 && std::memcmp(r.body().data(), data, size) != 0))
        std::abort();
    const uint8_t* begin = r.body().data();
    const uint8_t* end = begin + r.body().size();
    const uint8_t* last = begin;
    for (const auto& c : r.contents()) {
        if (c->size == 0)
            continue;
        if (c->data < last || c->data + c->size > end)
            std::abort();
        last = c->data + c->size;
    }
    volatile size_t sink = r.getBody().size();
    (void)sink;
    return 0;
}
