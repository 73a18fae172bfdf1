#pragma once

// corvane::Engine: the player's one engine object, root of the object tree
// and holder of everything the subsystems share (folders, flags, locks,
// clocks, caches, the audio and render state).
//
// Children, in the order they are appended:
//   "config"          corvane::Config        constructor
//   "media-manager"   corvane::Group         create (media handler managers)
//   "target-manager"  corvane::Group         create (target handler managers)
//   "comm"            corvane::Group         create (network objects)
//   "audio"           corvane::Group         create
//   "perf"            corvane::Group         create, through startPerf
//   "global"          corvane::Globals       create
//   "trash"           corvane::Trash         create
//   "window-manager"  corvane::WindowManager create, through start_windows
//   "project"         corvane::Project       create; replaced by start-up
//                                            processing and project loading
//
// The player has one Engine, engine() below. Tests build their own on a
// temporary work folder: Engine e("engine", work, documents).
//
// Who defines what
// ----------------
// The Engine's operations are members so that every subsystem reaches them
// the same way, but each group is defined by the subsystem it belongs to,
// in that subsystem's folder:
//   engine/      lifecycle, path variables, uids, trash, colours, perf
//                registry, main loop, start-up, windows start, comm start,
//                notify, registry of handlers, status, script lines
//   render/      start_GL, GL_Worker, GL_on_start, GL_runTask, GL_runTasks,
//                GL_renderFrame, GL_updateProject, GL_renderScreens,
//                GL_presentProject, GL_drawDiagnostics
//   media/       audio_* and the media operations of the trash
//                (setMediaOps, below)
//   webapi/      comm_* route handlers

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/nkx/fifo_mutex.h"
#include "foundation/nkx/syo/event.h"
#include "foundation/nkx/win/display_list.h"
#include "foundation/obj.h"
#include "engine/status/status_board.h"
#include "foundation/perf_registry.h"

namespace nkx::mm::portaudio {
class Instance;
class Stream;
}  // namespace nkx::mm::portaudio
namespace nkx::ASIO {
class Instance;
class Driver;
struct e_cb;
}  // namespace nkx::ASIO
namespace nkx::gl {
class Font;
struct Texture;
}  // namespace nkx::gl
namespace nkx::glsl {
class Program;
}

namespace corvane {

struct e_status;
class Config;
class Globals;
class Media;
class Perf;
class Project;
class Target;
class Trash;
class Window;
class WindowManager;
struct e_wnd_cb;
namespace eth::http {
class Conn;
class Server;
}  // namespace eth::http

class Engine : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::Engine", "class corvane::Engine")

  // Integer rectangle in desktop pixels, origin top left.
  struct e_rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;
  };

  // Clear colour of the output, each 0..1.
  struct e_color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;
  };

  // Task of the thumbnail pool (the pool is started and never given work).
  struct e_qtask_thumbnail {
    std::wstring path;
    int n = 0;
  };

  // One task posted to the GL thread (defined with the GL thread). Owned
  // jointly by the queue and the poster.
  struct e_gltask;

  // What the trash and the render frame need of corvane::Media, which lives
  // in the media library above this one. The media library installs these
  // once, beside corvane::Media (a static registration in its source), so
  // they are there whenever a media can exist. Each takes an object whose
  // base type text is "class corvane::Media".
  struct e_media_ops {
    // Worker state is 1 (the decode worker runs).
    bool (*isRunning)(Obj& media) = nullptr;
    // corvane::Media::stop(waitForGlRelease)
    bool (*stop)(Obj& media, bool waitForGlRelease) = nullptr;
    // corvane::Media::unload()
    void (*unload)(Obj& media) = nullptr;
    // corvane::Media::update(time)
    void (*update)(Obj& media, double time) = nullptr;
    // The media is still in use: its worker has not ended (a stop that
    // timed out) or the GL thread has not released its GL objects yet.
    bool (*isBusy)(Obj& media) = nullptr;
  };
  static void setMediaOps(const e_media_ops& ops);
  static e_media_ops mediaOps();
  // True when the object belongs to the corvane::Media family.
  static bool isMedia(const Obj& obj);

  // GL state word values.
  static constexpr std::int32_t kGlNone = 0;
  static constexpr std::int32_t kGlCreated = 1;
  static constexpr std::int32_t kGlStarting = 2;
  static constexpr std::int32_t kGlRunning = 100;
  static constexpr std::int32_t kGlStopRequested = 101;
  static constexpr std::int32_t kGlStopping = 200;
  static constexpr std::int32_t kGlEnded = 201;
  // How long destroy waits for the GL thread.
  static constexpr int kGlStopWaitMs = 1000;

  Engine(std::string name, std::filesystem::path workFolder,
         std::filesystem::path documentsFolder);
  ~Engine() override;

  // "config" comes from the pointer kept at construction: the listeners' and
  // web workers' threads read the configuration while the main thread adds
  // and replaces the Engine's other children. Any other name walks the
  // children.
  Obj* findChild(std::string_view name) const override;

  // ---------------------------------------------------------------- lifecycle
  // Builds the running engine (folders, deploy copy, displays, child groups,
  // handlers, comm, windows, GL thread, audio, project, "engine-ready",
  // running flag). False, running flag 0, when the work folder cannot be
  // brought up to date from "deploy".
  bool create();
  // Writes "last_project.json", moves the project into the trash and empties
  // it, saves the configuration, stops ASIO, the GL thread (bounded), the
  // windows and the control listeners. Always true.
  bool destroy();
  // Some thread that owns memory of the tree did not stop in time (the GL
  // thread after its 1000 ms bound): the process must end after its last
  // log line and marker instead of running static destructors (an Engine
  // that is destroyed anyway joins that thread first).
  bool threadsLeftRunning() const { return threadsLeftRunning_.load(); }

  // Values of the child "global"; an empty fallback without it.
  json& getGlobals();

  // ---------------------------------------------------- paths, uids, trash
  // "$[corvane]", "$[documents]", "$[videos]", "$[pictures]", "$[audios]",
  // "$[targets]" as first element ('\\' or '/'), exact case; anything else
  // comes back unchanged.
  std::wstring expandPath(const std::wstring& path) const;
  // The largest uid: the browser front end reads uids as JavaScript
  // numbers, which are exact up to 2^53 - 1.
  static constexpr std::uint64_t kMaxUid = (std::uint64_t{1} << 53) - 1;
  // A uid a loaded object may keep: 1 to kMaxUid.
  static constexpr bool usableUid(std::uint64_t uid) { return uid != 0 && uid <= kMaxUid; }
  // Next uid from "uid.bin" (fresh work folder: 1001). Never goes backwards,
  // never passes kMaxUid: once the counter stands there every call answers
  // 0, "no uid", with an error line.
  std::uint64_t newUid();
  // Raises the counter so that the next uid is above `uid` (after a load);
  // a uid above kMaxUid is refused (logged).
  void reserveUid(std::uint64_t uid);
  // Stops trashed media, then destroys childless trashed objects under the
  // render lock (one tree level per pass). False without a trash.
  bool processTrash();
  // GL thread, each frame: trashed media get update(0). Always true.
  bool GL_updateTrash();
  // "#RGB" or "#RRGGBB" into red, green, blue; alpha kept.
  bool parseColor(const std::string& text, e_color& color) const;
  // The picture to send for a thumbnail request; status 200, 404 or 422.
  // Runs the tool on the calling thread, at most thumbnailTimeoutMs.
  std::wstring getThumbnail(const std::wstring& mediaPath, int& status);
  int thumbnailTimeoutMs = 30000;

  // ------------------------------------------------------------------- perf
  bool startPerf();
  Perf* addPerf(const std::string& name, const std::string& group, const std::string& niceName,
                const std::string& description, const std::string& units,
                const std::string& profile);
  Perf* getPerf(const std::string& name);

  // ------------------------------------------------- main loop and start-up
  bool loop();
  bool processStartup();
  bool newProject();
  bool getVar(std::string& out, const std::string& name, bool recurse) const override;

  // ---------------------------------------------------------------- windows
  bool start_windows();
  Window* getRootWindow() const;
  std::vector<Window*> getWindows() const;
  bool updateWindows();

  // ------------------------------------------------- communication, events
  bool start_comm();
  bool stop_comm();
  // Queues the event text for the info clients after delayMs (0: at once).
  // Takes the render lock for its lookup: never call it while holding that.
  bool notify(const std::string& event, int delayMs);
  bool comm_WS_dispatch(eth::http::Conn& conn);
  bool comm_file_transfer_WS(eth::http::Conn& conn);

  // ------------------------------------------------ media and target registry
  bool registerHandlers();
  Media* loadMediaByPath(const std::wstring& path, const json& values, Obj* owner,
                         std::int64_t index);
  std::string getMediaKind(const std::wstring& path) const;
  // GL thread, inside the render frame.
  Target* getTarget(const std::wstring& path);
  void updateMedia(double time);
  void updateTargets(double time);

  // ----------------------------------------------------- status, media info
  // The status object of statusSnapshot(): never call it while holding the
  // render lock.
  json getInfo();
  // The snapshot the GL thread published last, while it runs; else null.
  std::shared_ptr<const e_status> publishedStatus() const;
  // What every status reader reads (the info push, cmd?req=info, the OSC
  // broadcaster, TCP get:status): while the GL thread runs, the snapshot
  // it published last, so no reader waits for a frame; otherwise one built
  // now under the render lock (never call it while holding that). Never null.
  std::shared_ptr<const e_status> statusSnapshot();
  // Builds a snapshot from the tree and publishes it, while the GL thread
  // runs. The caller holds the render lock: the GL thread after its update
  // step, a control protocol after a command (so its next read sees it).
  void publishStatus();
  // One snapshot of the tree now; the caller holds the render lock.
  std::shared_ptr<const e_status> buildStatus();
  // The status object of buildStatus.
  json buildInfo();
  json getMediaInfoJson(const std::wstring& path);
  std::string getMediaInfoText(const std::wstring& path);
  // Each takes the render lock: never call them while holding that.
  bool playAllCompositions();
  bool pauseAllCompositions();
  bool stopAllCompositions();

  // ------------------------------------------------------- cue script lines
  struct e_trailing_number {
    std::string name;
    int number = 0;
  };
  bool processScriptLine(Obj* owner, const std::string& line);
  static e_trailing_number splitTrailingNumber(const std::string& text);

  // ------------------------------------------------------------------ audio
  // The audio output (media/audio/): a PortAudio stream per media, or one
  // ASIO driver that mixes them all, chosen by the audio check.
  enum class AudioKind : int { none, portaudio, asio, other };
  bool audio_Start();
  void audio_CheckConfig();
  bool audio_AddStream(Media* media);
  bool audio_RemoveStream(Media* media);
  // One PortAudio buffer of a stream: its media's samples (audio lock held
  // inside). 0 when the stream has no media.
  int audio_Callback(nkx::mm::portaudio::Stream& stream, float* output, std::uint32_t frames);
  bool audio_ASIO_Start(const std::string& description);
  bool audio_ASIO_Stop();
  // The ASIO process callback (driver thread): the mix of every media.
  void audio_ASIO_Callback(nkx::ASIO::e_cb& record);
  // Shutdown step: stops the whole ASIO driver list (nkx::ASIO::Instance::stop).
  bool audio_ASIO_StopInstance();
  // Teardown: the driver list stops and every PortAudio stream closes, so
  // that no audio thread calls into a media while the media go.
  void audio_Stop();
  // The interface the last audio check chose ("" before the first check).
  // The main loop writes it; audio callbacks and inspectors read it from
  // their own threads, as a whole value.
  std::string getAudioInterface() const;
  void setAudioInterface(const std::string& name);
  AudioKind audioKind() const { return audioKind_.load(); }
  // Output channel names of the driver audio_ASIO_Start opened, in order.
  std::vector<std::string> getAsioChannelNames() const;
  void setAsioChannelNames(std::vector<std::string> names);
  // The inspectors' "First Ch" select over those names; null unless the
  // interface is "asio".
  json audio_FirstChannelSelect() const;
  // Made by audio_Start; null before.
  std::shared_ptr<nkx::mm::portaudio::Instance> audioPortAudio() const;
  std::shared_ptr<nkx::ASIO::Instance> audioAsio() const;

  // ------------------------------------------------------------ GL thread
  // Contract with destroy(): start_GL stores the thread in glThread and sets
  // glState to kGlCreated; the thread moves kGlCreated -> kGlStarting ->
  // kGlRunning with compare-exchange (so a stop request is never lost),
  // renders while glState reads kGlRunning, and sets glThreadEnded as the
  // very last step of its entry function.
  bool start_GL();
  bool GL_Worker();
  bool GL_on_start();
  // Other threads only; false at once when the GL thread does not run.
  bool GL_runTask(const std::string& name, std::function<void()> task);
  // The same with a bound: a task still queued after timeoutMs is taken
  // back (it never runs) and the result is false.
  bool GL_runTask(const std::string& name, std::function<void()> task, int timeoutMs);
  // Queues a task without waiting for it (work whose poster may hold the
  // render lock, such as releasing the GL names of a destroyed object).
  // False when the GL thread does not run or this is the GL thread.
  bool GL_postTask(const std::string& name, std::function<void()> task);
  void GL_runTasks();
  bool GL_renderFrame();
  bool GL_updateProject(void* context, double time);
  bool GL_renderScreens();
  bool GL_presentProject(void* context, int width, int height);
  void GL_drawDiagnostics(const float mvp[16], int width, int height);

  // ------------------------------------------------------- web API routes
  // Puts every route of the web API's route table (webapi/routes.cpp) on
  // the server.
  void comm_registerRoutes(eth::http::Server& server);
  bool comm_cmd_GET(eth::http::Conn& conn);
  bool comm_cmd_POST(eth::http::Conn& conn);
  bool comm_data_GET(eth::http::Conn& conn);
  bool comm_data_POST(eth::http::Conn& conn);
  bool comm_filesys_GET(eth::http::Conn& conn);
  bool comm_perf_GET(eth::http::Conn& conn);
  bool comm_perf_POST(eth::http::Conn& conn);
  bool comm_perf_WS(eth::http::Conn& conn);
  // The perf channel's reader: drops every incoming frame until a read fails.
  void comm_perf_RTH(eth::http::Conn& conn);
  bool comm_project_GET(eth::http::Conn& conn);
  bool comm_project_POST(eth::http::Conn& conn);
  bool comm_target_GET(eth::http::Conn& conn);
  bool comm_target_POST(eth::http::Conn& conn);

  // ---------------------------------------------------------- shutdown
  // Writers of the restart pair always write both at once, together with
  // clearing the running flag.
  void requestExit(bool restart, bool restartFresh);

  // ================================================================ fields
  // Lifecycle and shutdown. running: 1 while the main loop is to run.
  std::atomic<std::int32_t> running{0};
  // Set by requestExit: a close or restart asked for while create() still
  // runs (the web server answers before it ends) is not lost.
  std::atomic<bool> exitRequested{false};
  bool restart = false;
  bool restartFresh = false;
  std::wstring restartProjectPath;
  std::uint64_t tickCounter = 0;  // main-loop turns since the GL thread was ready

  // Folders. Set before any other thread starts; read-only afterwards.
  std::filesystem::path workFolder;
  std::filesystem::path documentsFolder;
  std::filesystem::path videosFolder;
  std::filesystem::path picturesFolder;
  std::filesystem::path musicFolder;
  std::filesystem::path currentFolder;
  std::string versionText;  // "ProductVersion"
  std::string uiAddress;    // "http://localhost:<port>", set by start_comm

  // Output window and show mode (main thread writes, GL thread reads).
  double showModeFade = 0.0;
  std::atomic<double> showTime{0.0};
  std::function<bool(e_wnd_cb&)> windowCallback;
  void* icon = nullptr;
  void* rootWindowHandle = nullptr;
  std::int32_t windowLeft = 0;
  std::int32_t windowTop = 0;
  std::int32_t clientWidth = 0;
  std::int32_t clientHeight = 0;
  e_rect clientRect;
  e_rect windowRect;
  nkx::win::DisplayList displays;
  int selectedMedia = 0;
  std::atomic<std::uint32_t> keyFlags{0};  // bit kKeyRightCtrl: Right Ctrl held
  static constexpr std::uint32_t kKeyRightCtrl = 1u;

  // Targets by exact path; written by getTarget on the GL thread under the
  // render lock; other threads walk it under the render lock.
  std::unordered_map<std::wstring, Target*> targetCache;
  double targetTickTime = 0.0;
  double targetTickInterval = 0.0;

  // Audio. audioLock serialises the changes of the stream list and every
  // buffer fill. The ASIO device and driver belong to the main loop.
  std::mutex audioLock;
  std::string asioDevice;
  nkx::ASIO::Driver* asioDriver = nullptr;

  // GL thread and render state.
  std::thread glThread;
  std::atomic<std::int32_t> glState{kGlNone};
  nkx::syo::Event glThreadEnded;  // set by the GL thread as its last step
  std::atomic<bool> glReady{false};
  std::atomic<std::uint64_t> frameCounter{0};
  // Nanoseconds the GL thread spent in each part of its frames, summed since
  // construction; benches and the diagnostics read differences.
  struct e_frame_parts {
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> lockWait{0};  // waiting for the render lock
    std::atomic<std::uint64_t> update{0};    // clock, media, targets, project tick, GL tasks
    std::atomic<std::uint64_t> status{0};    // the status snapshot
    std::atomic<std::uint64_t> screens{0};
    std::atomic<std::uint64_t> present{0};   // presentation, test pattern, overlay
    std::atomic<std::uint64_t> swap{0};
  };
  e_frame_parts frameParts;
  // Set when the output settings changed; the GL thread resets "main::gl"
  // and the swap interval once and lowers it.
  std::atomic<bool> outputChanged{false};
  double startTime = 0.0;   // steady-clock seconds at construction
  std::atomic<double> engineTime{0.0};  // steady clock - startTime - 1.0, per frame
  double engineTimeCopy = 0.0;
  e_color clearColor;
  // Held by the GL thread for each frame and by the trash while it deletes;
  // request handlers that change or walk the tree hold it for that work,
  // never while they wait for the GL thread.
  nkx::FifoMutex renderLock;
  // The status snapshots the GL thread publishes (statusSnapshot).
  StatusBoard statusBoard;
  std::mutex glTaskLock;  // guards glTasks
  std::list<std::shared_ptr<e_gltask>> glTasks;
  // GL-side members, made and used on the GL thread only.
  std::shared_ptr<nkx::gl::Font> overlayFont32;
  std::shared_ptr<nkx::gl::Font> overlayFont64;
  std::shared_ptr<nkx::gl::Font> diagnosticsFont24;
  std::shared_ptr<nkx::gl::Font> diagnosticsFont64;
  std::shared_ptr<nkx::gl::Font> diagnosticsFont18;
  std::shared_ptr<nkx::gl::Font> overlayMessageFont;  // built by the screens
  std::shared_ptr<nkx::gl::Texture> texture;
  std::shared_ptr<nkx::glsl::Program> program;

  // Uid counter file "uid.bin"; uidLock guards its read-increment-write.
  std::mutex uidLock;

  // In-place autosave of the main loop; projectSaveLock serialises it with
  // the web API's project save.
  double autosaveTime = 0.0;
  double autosaveInterval = 0.0;
  std::mutex projectSaveLock;

  // Performance registry behind startPerf/addPerf/getPerf; it guards the
  // creation and lookup of counters and the "perf" group with its own lock.
  PerfRegistry perfRegistry;

  // Start-up arguments: "start-fresh", "project-path", "play-comp", "play-cue".
  json startupArgs;
  // Set by another thread (the web API's load of the start-up project) for
  // the main loop to run processStartup at its next turn; what it wrote
  // before (startupArgs) is seen by the loop.
  std::atomic<bool> startupRequested{false};
  double autoPlayStart = 0.0;
  double playDelay = 0.0;
  std::string playComp;
  std::string playCue;
  bool autoPlayArmed = false;

 private:
  bool updateWorkFolder();
  bool stopGlThread();
  std::uint64_t readUidFile(const std::filesystem::path& file, bool& ok) const;

  // Audio state other threads read (declared before the instances, so that
  // a driver still running while they go finds it alive).
  std::atomic<AudioKind> audioKind_{AudioKind::none};
  mutable std::mutex audioStateLock_;  // guards the four below
  std::string audioInterface_;
  std::vector<std::string> asioChannelNames_;
  std::shared_ptr<nkx::mm::portaudio::Instance> portaudio_;
  std::shared_ptr<nkx::ASIO::Instance> asio_;

  json globalsFallback_;
  Config* config_ = nullptr;  // our "config" child, made by the constructor
  std::uint64_t uidHighWater_ = 0;  // last uid handed out (under uidLock)
  std::atomic<bool> threadsLeftRunning_{false};
  std::thread abandonedGlThread_;  // a GL thread destroy stopped waiting for
  struct e_thumbnail_pool;
  std::unique_ptr<e_thumbnail_pool> thumbnailPool_;
};

// The player's one Engine ("engine", work folder <Documents>/Corvane2),
// built on first use; or the Engine given to useEngine.
Engine& engine();
// Makes engine() answer the given Engine (a test's own, on a temporary work
// folder); nullptr goes back to the process's one Engine.
void useEngine(Engine* e);

}  // namespace corvane
