// The "filetransfer" upload channel with python3-websockets: uploads land
// byte for byte, refused destinations create or change nothing, and an
// upload cut in the middle leaves the original file as it was.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/comm.h"
#include "foundation/group.h"
#include "network/http/server.h"
#include "support/engine_sandbox.h"
#include "support/net_tool.h"
#include "support/scratch_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::EngineSandbox;
using test::kPython;
using test::runTool;

// "upload": frames A (binary), B (text), C (binary) of 4096 bytes with a
// ping after the first; "cut": one frame, then the connection is dropped;
// "hold": one frame, then nothing for 20 s; "listen": only reads. Every mode prints what arrives and how it ended.
const char* kClient = R"PY(
import asyncio, sys, websockets
async def one(uri, mode, origin):
    extra = {"origin": origin} if origin != "-" else {}
    seen = []
    try:
        async with websockets.connect(uri, **extra) as ws:
            if mode == "upload":
                await ws.send(b"A" * 4096)
                await ws.ping(b"PINGDATA")
                await ws.send("B" * 4096)
                await ws.send(b"C" * 4096)
            elif mode == "hold":
                await ws.send(b"H" * 4096)
                print("holding", flush=True)
                await asyncio.sleep(20)
                ws.transport.abort()
                return "held"
            elif mode == "cut":
                await ws.send(b"X" * 4096)
                await asyncio.sleep(0.2)
                ws.transport.abort()
                return "cut"
            while True:
                seen.append(await asyncio.wait_for(ws.recv(), 10))
    except websockets.ConnectionClosed:
        return " ".join(seen + ["closed"])
    except websockets.InvalidStatusCode as e:
        return "status %d" % e.status_code
async def main():
    mode, origin = sys.argv[1], sys.argv[2]
    for uri in sys.argv[3:]:
        print(await one(uri, mode, origin), flush=True)
asyncio.run(main())
)PY";

// Percent-encodes every byte but letters, digits and '/', '.', '_', '-', so "$[documents]/up.bin"
// goes out as "%24%5Bdocuments%5D/up.bin". A NUL byte becomes "%00", so it reaches the server
// inside the query instead of ending it.
std::string encode(const std::string& text)
{
    std::string out;
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (std::isalnum(b) || b == '/' || b == '.' || b == '_' || b == '-')
            out += ch;
        else
            out += fmt::format("%{:02X}", b);
    }
    return out;
}

// Each path under the folder, recursively, sorted so that two listings compare equal whatever
// order the iterator walks in. The iterator does not follow directory symlinks by default, so a
// link shows up but not what it points to.
std::vector<std::string> listing(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Each test gets a fresh sandbox and Engine whose comm server listens on a free local port; SetUp
// must finish before any client connects.
class FileTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        e.addChild<Group>("comm");
        port = test::freePort();
        // The server address is given as "host:port"; the port comes from freePort.
        ASSERT_TRUE(getConfig(&e)->getComm()->setValues({{"url", fmt::format("localhost:{}", port)}}));
        ASSERT_TRUE(e.start_comm());
    }
    // The Engine's destructor changes the tree without the render lock, so
    // the server's workers are ended before it runs.
    void TearDown() override
    {
        // No server is found if SetUp stopped before it was made, so stop runs only when one
        // exists.
        if (auto* s = e.findByPath<eth::http::Server>("comm.http-server"))
            s->stop();
    }

    std::string uri(const std::string& dest, const std::string& size) const
    {
        // Only the destination is encoded; the size goes in as typed, so the empty, negative and
        // oversized sizes reach the server unchanged.
        return fmt::format("ws://127.0.0.1:{}/filetransfer?destfilepath={}&filesize={}", port, encode(dest), size);
    }
    // One line of outcome per uri, in order.
    test::ToolResult client(const std::vector<std::string>& uris, const char* mode, const std::string& origin = "-")
    {
        // The script reads the mode, then the origin, where "-" sends no Origin header, then each
        // uri, and prints one outcome line per uri.
        std::vector<std::string> argv = {kPython, "-c", kClient, mode, origin};
        argv.insert(argv.end(), uris.begin(), uris.end());
        return runTool(argv);
    }
    bool waitForLog(const std::string& text)
    {
        // Polls up to 1000 times at 10 ms, about ten seconds, for the text to show up in the
        // sandbox log.
        for (int i = 0; i < 1000; ++i) {
            if (box.logged(text))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    EngineSandbox box;
    // The Engine is built from the sandbox's folders, so box must stay declared above e; members
    // are initialized in declaration order.
    Engine e{"engine", box.work, box.documents};
    int port = 0;
};

TEST_F(FileTransfer, ThreeFramesLandByteForByte)
{
    EngineSandbox::writeFile(box.documents / "up.bin", "old contents");
    // Three frames of 4096 bytes make exactly 12288. The text frame B counts as data too, and the
    // ping adds no bytes.
    const auto r = client({uri("$[documents]/up.bin", "12288")}, "upload");
    EXPECT_NE(r.out.find("closed"), std::string::npos) << r.out << r.err;
    ASSERT_TRUE(waitForLog("Upload complete"));
    EXPECT_TRUE(box.logged("FILE SIZE REACHED 12288 of 12288"));
    EXPECT_TRUE(box.logged(fmt::format("DESTINATION FILE={} SIZE=12288", (box.documents / "up.bin").string())));
    EXPECT_EQ(EngineSandbox::readFile(box.documents / "up.bin"),
              std::string(4096, 'A') + std::string(4096, 'B') + std::string(4096, 'C'));
    // The old contents are replaced as a whole and no part file is left behind.
    EXPECT_FALSE(fs::exists(box.documents / "up.bin.part"));
}

TEST_F(FileTransfer, BytesBeyondTheSizeAreNotWritten)
{
    // With a size of 5000, frame A gives 4096 bytes and only 5000 - 4096 = 904 bytes of frame B
    // are kept. The rest of B and all of C are dropped.
    const auto r = client({uri("$[documents]/short.bin", "5000")}, "upload");
    ASSERT_TRUE(waitForLog("Upload complete")) << r.out << r.err;
    EXPECT_TRUE(box.logged("FILE SIZE REACHED 5000 of 5000"));
    EXPECT_EQ(EngineSandbox::readFile(box.documents / "short.bin"), std::string(4096, 'A') + std::string(904, 'B'));
}

TEST_F(FileTransfer, RefusedDestinationsCreateAndChangeNothing)
{
    test::ScratchDir outside("upload-outside");
    fs::create_directory_symlink(outside.path(), box.documents / "link");
    EngineSandbox::writeFile(box.documents / "keep.bin", "keep");
    EngineSandbox::writeFile(box.work / "uid.bin", "12345678");
    // Taken after the fixtures are written, so any file a refused upload creates or removes
    // anywhere under the root shows up as a difference.
    const auto before = listing(box.root);
    struct Case {
        const char* name;
        std::string dest;
        std::string size;
        std::string origin;
        std::string reply; // what the client sees
    };
    // The foreign Origin case must stay last. Its reply comes from a second client run, whose
    // output is appended after the first run's.
    const Case cases[] = {
        {"system folder", "/etc/x", "10", "", "closed"},
        {"outside every root", (outside.path() / "x").string(), "10", "", "closed"},
        {"'..' out of the work folder", "$[corvane]/../../x", "10", "", "closed"},
        {"symlink under a root pointing out", "$[documents]/link/x", "10", "", "closed"},
        {"NUL byte", std::string("$[documents]/keep.bin\0x", 23), "10", "", "closed"},
        {"empty", "", "10", "", "closed"},
        {"uid counter", "$[corvane]/uid.bin", "10", "", "closed"},
        {"configuration", "$[corvane]/config/config_comm.json", "10", "", "closed"},
        {"no size", "$[documents]/keep.bin", "", "", "closed"},
        {"negative size", "$[documents]/keep.bin", "-5", "", "closed"},
        {"more than the free space", "$[documents]/keep.bin", "9000000000000000000", "", "closed"},
        {"foreign Origin", "$[documents]/keep.bin", "10", "http://evil.example", "status 403"},
    };
    std::vector<std::string> uris;
    // Only cases without an origin go to the first run, in table order, so their replies line up
    // with the cases by index.
    for (const Case& c : cases)
        if (c.origin.empty())
            uris.push_back(uri(c.dest, c.size));
    std::vector<std::string> replies;
    const auto r = client(uris, "upload");
    const auto foreign = client({uri("$[documents]/keep.bin", "10")}, "upload", "http://evil.example");
    for (const std::string& out : {r.out, foreign.out}) {
        size_t begin = 0;
        // Splits each output into lines; any text after the last newline is dropped.
        for (size_t end; (end = out.find('\n', begin)) != std::string::npos; begin = end + 1)
            replies.push_back(out.substr(begin, end - begin));
    }
    // One reply per case, or the index pairing below would compare the wrong cases.
    ASSERT_EQ(replies.size(), std::size(cases)) << r.out << r.err << foreign.err;
    for (size_t i = 0; i < replies.size(); ++i)
        EXPECT_EQ(replies[i], cases[i].reply) << cases[i].name; // no "Check": no upload ran
    EXPECT_FALSE(box.logged("Upload complete"));
    EXPECT_EQ(listing(box.root), before);
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_EQ(EngineSandbox::readFile(box.documents / "keep.bin"), "keep");
    EXPECT_EQ(EngineSandbox::readFile(box.work / "uid.bin"), "12345678");
}

TEST_F(FileTransfer, UploadCutInTheMiddleLeavesTheOriginal)
{
    EngineSandbox::writeFile(box.documents / "show.mov", "ORIGINAL");
    // The "cut" mode sends one 4096-byte frame and then aborts the connection, leaving 4096 of
    // 12288 bytes received.
    const auto r = client({uri("$[documents]/show.mov", "12288")}, "cut");
    EXPECT_NE(r.out.find("cut"), std::string::npos) << r.out << r.err;
    ASSERT_TRUE(waitForLog("Upload incomplete, 4096 of 12288 bytes"));
    EXPECT_TRUE(box.logged("WAITING FOR RTH..."));
    // The aborted upload must leave the destination as it was and remove its part file.
    EXPECT_EQ(EngineSandbox::readFile(box.documents / "show.mov"), "ORIGINAL");
    EXPECT_FALSE(fs::exists(box.documents / "show.mov.part"));
}

TEST_F(FileTransfer, AStalePartFileGivesWayButARunningUploadKeepsItsOwn)
{
    // A kill during an upload leaves its part file behind; no upload owns it.
    EngineSandbox::writeFile(box.documents / "clip.mov.part", "stale");
    // The leftover part file has no live upload behind it, so this upload takes it over and
    // completes.
    const auto r = client({uri("$[documents]/clip.mov", "12288")}, "upload");
    ASSERT_TRUE(waitForLog("Upload complete")) << r.out << r.err;
    EXPECT_EQ(EngineSandbox::readFile(box.documents / "clip.mov"),
              std::string(4096, 'A') + std::string(4096, 'B') + std::string(4096, 'C'));
    EXPECT_FALSE(fs::exists(box.documents / "clip.mov.part"));

    // While an upload runs, its part file is its own: a second upload to the
    // same name is refused and the first goes on.
    test::ToolProcess first;
    // The "hold" mode sends 4096 of 8192 bytes and then keeps the connection open for 20 s, so
    // this upload stays running while the second one is tried.
    ASSERT_TRUE(first.start({kPython, "-c", kClient, "hold", "-", uri("$[documents]/take.mov", "8192")}));
    ASSERT_TRUE(first.waitFor("holding")) << first.output();
    ASSERT_TRUE(waitForLog("DESTINATION FILE=" + (box.documents / "take.mov").string()));
    // Waits up to about five seconds for the part file, so the second upload meets an existing one
    // rather than racing its creation.
    for (int i = 0; i < 500 && !fs::exists(box.documents / "take.mov.part"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The second upload only sees the connection closed; the reason for the refusal appears in the
    // log alone.
    const auto second = client({uri("$[documents]/take.mov", "4")}, "upload");
    EXPECT_EQ(second.out, "closed\n") << second.err;
    EXPECT_TRUE(waitForLog("Upload refused (part file in use by another upload)"));
    EXPECT_FALSE(fs::exists(box.documents / "take.mov"));
    // Stopping the holding client drops its connection after 4096 of 8192 bytes, so the first
    // upload ends incomplete and its part file is removed.
    first.stop();
    ASSERT_TRUE(waitForLog("Upload incomplete, 4096 of 8192 bytes"));
    EXPECT_FALSE(fs::exists(box.documents / "take.mov.part"));
}

} // namespace
} // namespace corvane
