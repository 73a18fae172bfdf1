// GET "op/filesys": the front end's file browser. Lists one folder of the
// file system, or one of the player's virtual folders: the home page, the
// drives, the displays, the custom targets, the project's systems, screens
// and fields, and the live feeds. Changes nothing.
//
// On this platform the "drives" are the allowed roots of the path policy,
// then the mount points that lie inside them. A real folder is listed only
// when the path policy lets it be read; otherwise (or when it cannot be
// opened) the reply is the folder object without "dir". Symbolic links and
// entries that are neither files nor folders are skipped, as system and
// reparse-point entries are; entries come sorted by name, ignoring case,
// folders first. "os_attr" is the Windows attribute word of the entry
// (read-only 0x1, hidden 0x2 for a dot name, folder 0x10, archive 0x20).
// Paths may arrive with '\\' or '/'; replies write '/'.
//
// The project and the custom targets are read under the render lock; the
// file system, the displays and the live devices outside it.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "engine/comm/path_policy.h"
#include "engine/engine.h"
#include "foundation/nkx/fs.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "foundation/nkx/win/display_list.h"
#include "media/mh/medialooks_live/media_manager.h"
#include "network/http/conn.h"
#include "project/field.h"
#include "project/project.h"
#include "project/screen.h"
#include "project/system.h"
#include "render/targets/zsys/ctarget.h"
#include "render/targets/zsys/ctarget_set_list.h"
#include "webapi/route_body.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

// Only these four bits are ever set, and attributesOf combines them by OR, so a read-only hidden
// folder reads 0x10 | 0x2 | 0x1 = 0x13.
constexpr std::uint32_t kReadOnly = 0x1;
constexpr std::uint32_t kHidden = 0x2;
constexpr std::uint32_t kDirectory = 0x10;
constexpr std::uint32_t kArchive = 0x20;

// Numbers the listed folder and the entries that carry a running number.
struct e_counter {
    // Starts at 1, so the folder object, which takes the first number in folderObject, is uid 1
    // and the numbered entries after it count on from 2.
    std::uint64_t next = 1;
    std::uint64_t operator()() { return next++; }
};

// Takes a number from the counter before any entry is added, which keeps the listed folder at uid
// 1 in every reply built here.
json folderObject(const std::string& name, const std::string& path, e_counter& n)
{
    return {{"name", name}, {"path", path}, {"type", "folder"}, {"uid", n()}};
}

// Pushing onto a missing "dir" turns the null member into an array, so "dir" exists only once an
// entry is added; a folder with nothing that passes the options or the filter is also answered
// without it.
void addEntry(json& folder, json entry)
{
    folder["dir"].push_back(std::move(entry));
}

json fixed(const char* literal)
{
    json j;
    nkx::jpath::parse(literal, j);
    return j;
}

// ------------------------------------------------------------------ drives

// The allowed roots, then the mount points inside them, each once.
std::vector<std::string> drives(const Engine& e)
{
    // Roots come first and in policy order; the set then drops any mount point whose text equals a
    // root or an earlier mount.
    const std::vector<fs::path> roots = PathPolicy::of(e).roots();
    std::vector<std::string> out;
    std::set<std::string> seen;
    const auto add = [&](const fs::path& p) {
        const std::string text = p.string();
        if (seen.insert(text).second)
            out.push_back(text);
    };
    for (const fs::path& r : roots)
        add(r);
    // Each line of the mount table is "device mountpoint type options ..."; only the first two
    // fields are read, and at most 10000 lines are looked at.
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    for (int lines = 0; lines < 10000 && std::getline(mounts, line); ++lines) {
        std::istringstream fields(line);
        std::string device, point;
        fields >> device >> point;
        // Octal escapes of the mount table: "\040" for a space and so on.
        std::string decoded;
        // Three octal digits after a backslash become one byte, so "/srv/my\040disk" decodes to
        // "/srv/my disk"; other characters are copied as they are.
        for (size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                const std::string oct = point.substr(i + 1, 3);
                if (oct.find_first_not_of("01234567") == std::string::npos) {
                    decoded.push_back(static_cast<char>(std::stoi(oct, nullptr, 8)));
                    i += 3;
                    continue;
                }
            }
            decoded.push_back(point[i]);
        }
        const fs::path mount(decoded);
        for (const fs::path& r : roots) {
            // A mount is kept only when a root is a proper prefix element by element: for root
            // "/srv", "/srv/usb" is added, while "/srv" itself and "/" are not.
            const auto [rEnd, mEnd] = std::mismatch(r.begin(), r.end(), mount.begin(), mount.end());
            if (rEnd == r.end() && mEnd != mount.end()) {
                add(mount);
                break;
            }
        }
    }
    return out;
}

json driveEntry(const std::string& root, e_counter& n)
{
    // Drive names always end in '/', so "/srv" is listed as "/srv/" and "/" stays "/"; name and
    // path are the same text.
    const std::string name = root.ends_with('/') ? root : root + "/";
    return {{"name", name}, {"path", name}, {"type", "folder"}, {"icon", "drive"}, {"uid", n()}};
}

// ------------------------------------------------------------ real folders

struct e_options {
    bool folders = false;
    bool files = false;
    std::vector<std::string> filter; // lower-cased extensions with their dot
};

e_options optionsOf(const std::string& opt, const std::string& filter)
{
    e_options o;
    std::vector<std::string> words;
    // An empty option string means files and folders both; only the words "folders" and "files"
    // set a flag, and any other word changes nothing here.
    nkx::str::split(opt.empty() ? std::string("files;folders;recursive;") : opt, words, ';');
    for (const std::string& w : words) {
        o.folders = o.folders || w == "folders";
        o.files = o.files || w == "files";
    }
    std::vector<std::string> exts;
    nkx::str::split(filter, exts, ';');
    // Empty items from doubled or trailing ';' are dropped; "MP4;mov;" gives {".mp4", ".mov"},
    // matched against the lower-cased extension of each file.
    for (const std::string& x : exts)
        if (!x.empty())
            o.filter.push_back("." + nkx::str::toLower(x));
    return o;
}

std::uint32_t attributesOf(const fs::directory_entry& entry, bool folder)
{
    // A folder starts as 0x10 and a file as 0x20; the hidden bit comes from a leading dot in the
    // name, not from the file system.
    std::uint32_t attr = folder ? kDirectory : kArchive;
    if (entry.path().filename().string().starts_with('.'))
        attr |= kHidden;
    std::error_code ec;
    // status follows links, but listFolder has already skipped links, so this reads the entry's
    // own permissions; when it fails, the read-only bit is left clear.
    const fs::perms p = entry.status(ec).permissions();
    if (!ec && (p & fs::perms::owner_write) == fs::perms::none)
        attr |= kReadOnly;
    return attr;
}

struct e_found {
    std::string name;
    std::string key; // lower-cased name, for the order
    fs::directory_entry entry;
};

void listFolder(const Engine& e, const fs::path& folder, const e_options& o, json& reply, e_counter& n)
{
    std::vector<e_found> folders;
    std::vector<e_found> files;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    constexpr size_t kMaxEntries = 100000;
    // The cap counts collected folders and files before the extension filter; an error from
    // opening or from stepping ends the loop and keeps what was collected so far.
    for (; !ec && it != fs::directory_iterator() && folders.size() + files.size() < kMaxEntries; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (name.starts_with('$'))
            continue;
        std::error_code sec;
        // symlink_status does not follow links, so a link is neither a directory nor a regular
        // file below and is skipped, as are sockets, devices and pipes.
        const fs::file_status st = entry.symlink_status(sec);
        if (sec)
            continue;
        if (fs::is_directory(st)) {
            // The ".cv" folder is never listed, and folders are kept whether or not a filter is
            // set.
            if (o.folders && name != ".cv")
                folders.push_back({name, nkx::str::toLower(name), entry});
        } else if (fs::is_regular_file(st) && o.files) {
            files.push_back({name, nkx::str::toLower(name), entry});
        }
    }
    const auto byName = [](const e_found& a, const e_found& b) {
        // Ties on the lower-cased key fall back to the exact name, so "A.mp4" sorts before "a.mp4"
        // and the order does not depend on the directory.
        return a.key != b.key ? a.key < b.key : a.name < b.name;
    };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);

    // Folders are written before files, each group in its own sorted order, and only folders take
    // a running uid.
    for (const e_found& f : folders) {
        addEntry(reply, {{"name", f.name},
                         {"path", f.entry.path().string()},
                         {"type", "folder"},
                         {"os_attr", attributesOf(f.entry, true)},
                         {"uid", n()}});
    }
    for (const e_found& f : files) {
        // The extension keeps its dot and is lower-cased, so "Clip.MOV" gives ".mov"; a file with
        // no extension gives "" and fails any non-empty filter.
        const std::string ext = nkx::str::toLower(f.entry.path().extension().string());
        if (!o.filter.empty() && std::find(o.filter.begin(), o.filter.end(), ext) == o.filter.end())
            continue;
        json entry = {{"name", f.name}, {"path", f.entry.path().string()}, {"type", "file"}, {"ext", ext}};
        std::error_code sec;
        const std::uintmax_t size = f.entry.file_size(sec);
        if (!sec)
            entry["size"] = static_cast<std::uint64_t>(size);
        entry["thumbnail"] = "";
        entry["icon"] = ext == ".zwf" ? "file-zwf" : "";
        entry["uid"] = 0;
        // The drop zone is the media kind the Engine reports for the full path, asked for each
        // listed file outside the render lock.
        entry["dropzone"] = e.getMediaKind(nkx::str::fromUtf8(f.entry.path().string()));
        entry["duration"] = 30;
        entry["os_attr"] = attributesOf(f.entry, false);
        addEntry(reply, std::move(entry));
    }
}

json realFolder(const Engine& e, const std::string& path, const std::string& opt, const std::string& filter)
{
    e_counter n;
    const size_t sep = path.find_last_of('/');
    // The name is the text after the last '/', so "/srv/media/clips" is named "clips"; a path with
    // no '/' is its own name.
    json reply = folderObject(sep == std::string::npos ? path : path.substr(sep + 1), path, n);
    // An empty path gives only the folder object, without listing anything.
    if (path.empty())
        return reply;
    e_options o = optionsOf(opt, filter);
    std::vector<std::string> parts;
    nkx::str::split(path, parts, '/');
    // Below "$[targets]" only ".zwf" files are listed, whatever filter the request gave.
    if (!parts.empty() && parts[0] == "$[targets]")
        o.filter = {".zwf"};
    // Variables such as "$[videos]" are expanded before the policy check, and the listing runs on
    // the checked path, so entry paths come back in that expanded form.
    const std::string expanded = nkx::str::toUtf8(e.expandPath(nkx::str::fromUtf8(path)));
    const PathPolicy::e_checked checked = PathPolicy::of(e).check(expanded, PathPolicy::Use::Read);
    if (!checked.ok) {
        e.error("op/filesys: refused path ({}): {}", checked.reason, path);
        return reply;
    }
    listFolder(e, checked.path, o, reply, n);
    return reply;
}

// ------------------------------------------------------- project children

struct e_child_kind {
    // The virtual folder the kind is listed under; browse compares the request path with it
    // exactly.
    const char* folder;   // "$[screens]"
    const char* prefix;   // of "path", null: ""
    const char* subtype;
    const char* icon;
    const char* dropzone;
};

// Systems have no path prefix, so their entries carry an empty "path" and childItself never
// resolves one.
constexpr e_child_kind kSystems{"$[systems]", nullptr, "system", "file-systems", "dropzone_systems"};
constexpr e_child_kind kScreens{"$[screens]", "$[screens]/", "screen", "file-screens", "dropzone_screens"};
constexpr e_child_kind kFields{"$[fields]", "$[fields]/", "field", "file-fields", "dropzone_fields"};

bool isOfKind(const Obj& o, const e_child_kind& k)
{
    // The kind is told apart by the address of the constant, so any kind other than kSystems and
    // kScreens is tested as a Field.
    if (&k == &kSystems)
        return o.isFamily<project::System>();
    if (&k == &kScreens)
        return o.isFamily<project::Screen>();
    return o.isFamily<project::Field>();
}

json childEntry(const Obj& o, const e_child_kind& k, bool withColor)
{
    // The display name joins the "name" value with the object name, so a screen named "scr1" with
    // name value "Main" shows "Main (scr1)".
    json entry = {{"name", o.name()},
                  {"path", k.prefix != nullptr ? k.prefix + o.name() : std::string()},
                  {"type", "file"},
                  {"display-name", nkx::jpath::getString(o.values(), "name", "") + " (" + o.name() + ")"},
                  {"subtype", k.subtype},
                  {"thumbnail", ""},
                  {"icon", k.icon},
                  {"dropzone", k.dropzone},
                  {"uid", o.uid()}};
    if (withColor)
        entry["color"] = nkx::jpath::getString(o.values(), "ui_color", "");
    return entry;
}

// The project's direct children of the kind; the caller holds the render lock.
std::vector<const Obj*> childrenOf(const Engine& e, const e_child_kind& k)
{
    std::vector<const Obj*> out;
    const auto* project = e.findByPath<Project>("project");
    if (project == nullptr)
        return out;
    for (const auto& c : project->children())
        if (isOfKind(*c, k))
            out.push_back(c.get());
    return out;
}

json childFolder(Engine& e, const e_child_kind& k)
{
    e_counter n;
    json reply = folderObject(k.folder, k.folder, n);
    // The lock is taken after the folder object is built and is held until the reply is complete.
    std::lock_guard lock(e.renderLock);
    for (const Obj* o : childrenOf(e, k))
        addEntry(reply, childEntry(*o, k, true));
    return reply;
}

// "$[screens]/<name>" and "$[fields]/<name>": the entry itself; null when
// the project has no such child.
json childItself(Engine& e, const std::vector<std::string>& parts)
{
    // Only "<folder>/<name>" with exactly two parts is looked up; deeper paths, and systems, fall
    // through to realFolder.
    if (parts.size() != 2)
        return {};
    for (const e_child_kind* k : {&kScreens, &kFields}) {
        if (parts[0] != k->folder)
            continue;
        std::lock_guard lock(e.renderLock);
        for (const Obj* o : childrenOf(e, *k))
            if (o->name() == parts[1])
                return childEntry(*o, *k, false);
    }
    return {};
}

// ---------------------------------------------------------- other virtuals

json homeFolder(const Engine& e, bool withFixed)
{
    e_counter n;
    // Without the fixed folders the reply is the "$[drives]" folder, listing only the drives.
    json reply = folderObject(withFixed ? "$[home]" : "$[drives]", withFixed ? "$[home]" : "$[drives]", n);
    if (withFixed) {
        for (const char* f : {R"({"name":"Corvane","path":"$[corvane]","type":"folder","icon":"folder-corvane","uid":1})",
                              R"({"name":"Videos","path":"$[videos]","type":"folder","icon":"folder-videos","uid":2})",
                              R"({"name":"Pictures","path":"$[pictures]","type":"folder","icon":"folder-pictures","uid":3})",
                              R"({"name":"Audios","path":"$[audios]","type":"folder","icon":"folder-audios","uid":4})"})
            addEntry(reply, fixed(f));
    }
    // Drives take running uids from the same counter as the folder object, starting at 2.
    for (const std::string& d : drives(e))
        addEntry(reply, driveEntry(d, n));
    return reply;
}

// A fixed menu that reads nothing from the Engine, so it needs no lock.
json targetsHome()
{
    e_counter n;
    json reply = folderObject("Targets", "$[home_targets]", n);
    for (const char* f :
         {R"({"name":"Calibrations","path":"$[targets]","type":"folder","uid":1,"icon":"folder-calibrations"})",
          R"({"name":"Systems","path":"$[systems]","type":"folder","uid":2,"icon":"folder-systems"})",
          R"({"name":"Screens","path":"$[screens]","type":"folder","uid":3,"icon":"folder-screens"})",
          R"({"name":"Fields","path":"$[fields]","type":"folder","uid":4,"icon":"folder-fields"})"})
        addEntry(reply, fixed(f));
    return reply;
}

json displays()
{
    e_counter n;
    json reply = folderObject("$[zsys]", "$[zsys]", n);
    // Displays are enumerated outside the render lock.
    nkx::win::DisplayList list;
    list.enumerate();
    for (const nkx::win::e_display& d : list.displays) {
        // The path encodes the display's rectangle with a trailing comma: a display "D1" at 0,0
        // sized 1920x1080 gives "$[zsys]/[display]/D1/0,0,1920,1080,".
        addEntry(reply, {{"name", d.name},
                         {"path", "$[zsys]/[display]/" + d.name + "/" + std::to_string(d.x) + "," + std::to_string(d.y) +
                                      "," + std::to_string(d.w) + "," + std::to_string(d.h) + ","},
                         {"type", "file"},
                         {"thumbnail", ""},
                         {"icon", "sys-display"},
                         {"dropzone", "target"},
                         {"uid", n()}});
    }
    return reply;
}

json customTargets(Engine& e)
{
    e_counter n;
    json reply = folderObject("$[custom_targets]", "$[custom_targets]", n);
    // Held across the whole walk, since the list's tree nodes point into objects owned by the
    // Engine.
    std::lock_guard lock(e.renderLock);
    const auto* list = e.findByPath<th::zsys::CTargetSetList>("target-manager.zsys.custom-target-set-list");
    if (list == nullptr)
        return reply;
    // Only nodes of type CTarget are listed; the sets that hold them are skipped, so the reply is
    // flat with each target's full name in its path.
    for (const Obj::e_tree_node& node : list->getTree()) {
        if (!node.obj->isType<th::zsys::CTarget>())
            continue;
        const auto* t = static_cast<const th::zsys::CTarget*>(node.obj);
        addEntry(reply, {{"name", t->name()},
                         {"path", "$[custom_target]/" + t->getFullName()},
                         {"type", "file"},
                         {"x", t->x},
                         {"y", t->y},
                         {"w", t->w},
                         {"h", t->h},
                         {"thumbnail", ""},
                         {"icon", "file-custom-target"},
                         {"dropzone", "target"},
                         {"uid", n()}});
    }
    return reply;
}

json liveFeeds(Engine& e)
{
    e_counter n;
    json reply = folderObject("Live Feeds", "$[live_feeds]", n);
    mh::medialooks_live::MediaManager* live = nullptr;
    {
        // The lock covers only the lookup; the device query below runs without it.
        std::lock_guard lock(e.renderLock);
        live = e.findByPath<mh::medialooks_live::MediaManager>("media-manager.medialooks_live");
    }
    if (live == nullptr)
        return reply;
    // Handlers live as long as the Engine: the query runs without the lock.
    const json devices = live->getDeviceList();
    // A missing or non-positive "count", or an "items" member that is missing or not an array,
    // leaves the folder empty.
    if (nkx::jpath::getInt64(devices, "count", 0) <= 0 || !devices.contains("items") || !devices["items"].is_array())
        return reply;
    for (const json& d : devices["items"]) {
        addEntry(reply, {{"name", nkx::jpath::getString(d, "name", "")},
                         {"path", "$[live_feed]/" + nkx::jpath::getString(d, "dev", "")},
                         {"type", "file"},
                         {"ext", "mp4"},
                         {"thumbnail", ""},
                         {"dropzone", "media"},
                         {"uid", n()},
                         {"duration", 10}});
    }
    return reply;
}

json browse(Engine& e, const std::string& path, const std::string& opt, const std::string& filter)
{
    // Exact virtual names are matched first, then the two-part screen and field paths; any other
    // path, including one starting with '$', goes to realFolder, where the Engine may expand it.
    if (!path.empty() && path[0] == '$') {
        if (path == "$[home]")
            return homeFolder(e, true);
        if (path == "$[drives]")
            return homeFolder(e, false);
        if (path == "$[home_targets]")
            return targetsHome();
        if (path == "$[zsys]")
            return displays();
        if (path == "$[custom_targets]")
            return customTargets(e);
        if (path == "$[live_feeds]")
            return liveFeeds(e);
        // The folder names are compared before childItself, so "$[screens]" lists the screens,
        // while "$[screens]/x" names one screen.
        for (const e_child_kind* k : {&kSystems, &kScreens, &kFields})
            if (path == k->folder)
                return childFolder(e, *k);
        std::vector<std::string> parts;
        nkx::str::split(path, parts, '/');
        if (json itself = childItself(e, parts); !itself.is_null())
            return itself;
    }
    return realFolder(e, path, opt, filter);
}

} // namespace

bool Engine::comm_filesys_GET(eth::http::Conn& conn)
{
    const auto& args = conn.args();
    // The path is normalised before any matching, so the virtual names and '/' splitting in browse
    // see one form of it.
    const std::string path = PathPolicy::normalise(args.get("path"));
    // Missing "opt" and "filter" arguments come through as whatever args.get returns; optionsOf
    // treats an empty option string as files and folders.
    const json reply = browse(*this, path, args.get("opt"), args.get("filter"));
    std::string text;
    webapi::serialise(reply, text);
    return conn.reply(200, text, "application/json");
}

} // namespace corvane
