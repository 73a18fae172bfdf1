// Listen lines of "url", "tcp-listen" and "osc-listen".
#include "network/eth/listen_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using corvane::eth::e_listen;
using corvane::eth::parseListenList;

namespace {

TEST(ListenList, Lines)
{
    // These stand in for the machine's addresses; "*" expands to each of them in this order.
    const std::vector<std::string> hosts = {"192.168.1.20", "10.0.0.5"};
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> hosts;
        std::vector<e_listen> expected;
    } cases[] = {
        {"star gives every host address", "*:8000", hosts, {{"192.168.1.20", 8000}, {"10.0.0.5", 8000}}},
        {"star with no host address", "*:8000", {}, {}},
        {"localhost", "localhost:8100", hosts, {{"localhost", 8100}}},
        {"port only is a host", "8000", hosts, {{"8000", 0}}},
        {"leading colon: empty host", ":8000", hosts, {{"", 8000}}},
        {"CR LF line ends", "127.0.0.1:8123\r\n127.0.0.2:8124\r\n", hosts,
         {{"127.0.0.1", 8123}, {"127.0.0.2", 8124}}},
        {"empty lines skipped", "\n\n127.0.0.1:1\n\n", hosts, {{"127.0.0.1", 1}}},
        {"quoted host keeps its colon", "\"a:b\":9000", hosts, {{"a:b", 9000}}},
        {"star among other lines", "127.0.0.1:80\n*:81", hosts,
         {{"127.0.0.1", 80}, {"192.168.1.20", 81}, {"10.0.0.5", 81}}},
        {"no digits", "host:x", hosts, {{"host", 0}}},
        {"empty text", "", hosts, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each line is host:port. Quotes protect a colon in the host, text without a colon is all
        // host with port 0, and a non-numeric port becomes 0.
        EXPECT_EQ(parseListenList(c.text, c.hosts), c.expected);
    }
}

TEST(ListenList, PortNumbers)
{
    // Leading spaces are skipped, and reading stops at the first non-digit, so "  42x" gives 42
    // and a trailing CR is ignored. A minus sign is kept, and a number too large for the result
    // gives 0.
    EXPECT_EQ(corvane::eth::parsePort("8000\r"), 8000);
    EXPECT_EQ(corvane::eth::parsePort("  42x"), 42);
    EXPECT_EQ(corvane::eth::parsePort("-3"), -3);
    EXPECT_EQ(corvane::eth::parsePort("99999999999"), 0);
    EXPECT_EQ(corvane::eth::parsePort(""), 0);
}

} // namespace
