/*
 * Runs the main loop of the desktop application on Linux and the platform services around it. run
 * launches the delegate, then alternates director passes with event polling at the set interval
 * until the window closes, and finally shuts services and the director down in that order. The
 * other parts stand apart from the loop: the user's language from the environment, links opened
 * through xdg-open, resource paths, one audio recorder at a time, and X11 child windows that host
 * foreign drawing inside the engine's window.
 */
#include "engine/platform/Application.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include "engine/platform/GlfwX11Internal.h"
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/platform/AudioRecorder.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLView.h"

// POSIX leaves this declaration to the program; openURL hands the environment on to the child
// process.
extern char** environ;

namespace ge {

const char* const Application::EVENT_WILL_TERMINATE = "application_will_terminate";

namespace {

Application* s_sharedApplication = nullptr;

// Milliseconds of a monotonic clock, in 64 bits: pacing must not stop when the wall
// clock steps back.
int64_t monotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Matched by index with kLanguageTypes below: "de" at index 4 stands for GERMAN at index 4. An
// entry added to or moved in one array needs the same change in the other.
const char* const kLanguageCodes[] = {"zh", "en", "fr", "it", "de", "es", "nl",
                                      "ru", "ko", "ja", "hu", "pt", "ar", "nb",
                                      "pl", "tr", "uk", "ro", "bg"};
const ApplicationProtocol::LanguageType kLanguageTypes[] = {
    ApplicationProtocol::LanguageType::CHINESE,   ApplicationProtocol::LanguageType::ENGLISH,
    ApplicationProtocol::LanguageType::FRENCH,    ApplicationProtocol::LanguageType::ITALIAN,
    ApplicationProtocol::LanguageType::GERMAN,    ApplicationProtocol::LanguageType::SPANISH,
    ApplicationProtocol::LanguageType::DUTCH,     ApplicationProtocol::LanguageType::RUSSIAN,
    ApplicationProtocol::LanguageType::KOREAN,    ApplicationProtocol::LanguageType::JAPANESE,
    ApplicationProtocol::LanguageType::HUNGARIAN, ApplicationProtocol::LanguageType::PORTUGUESE,
    ApplicationProtocol::LanguageType::ARABIC,    ApplicationProtocol::LanguageType::NORWEGIAN,
    ApplicationProtocol::LanguageType::POLISH,    ApplicationProtocol::LanguageType::TURKISH,
    ApplicationProtocol::LanguageType::UKRAINIAN, ApplicationProtocol::LanguageType::ROMANIAN,
    ApplicationProtocol::LanguageType::BULGARIAN};

// The language part of a locale: "de_CH.UTF-8@euro" gives "de". LANGUAGE lists several
// locales separated by ':'; the first counts.
std::string languageCode(const std::string& locale) {
  std::string code;
  for (char c : locale) {
    if (c == ':' || c == '_' || c == '-' || c == '.' || c == '@') break;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // plain char can hold.
    code += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return code;
}

std::string userLocale() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty is passed over: with LANGUAGE empty, LC_ALL unset and LANG
    // "fr_FR.UTF-8", the result is "fr_FR.UTF-8".
    if (value && *value) return value;
  }
  return std::string();
}

struct X11HostView {
  Display* display;
  Window plain;   // placed in the engine's window
  Window inner;   // its only child; the volume layer draws here
};

}  // namespace

Application::Application() { s_sharedApplication = this; }

Application::~Application() {
  stopRecording();
  // Cleared only if it still points here, since the constructor of a later instance replaces it.
  if (s_sharedApplication == this) s_sharedApplication = nullptr;
}

Application* Application::getInstance() { return s_sharedApplication; }

// Gives 1 if the launch fails or leaves no view, and 0 after a normal end.
int Application::run() {
  initGLContextAttrs();
  if (!applicationDidFinishLaunching()) return 1;

  // The view is held here: the director's purge ends and releases it while the loop
  // still asks whether the window should close.
  GLView* view = Director::getInstance()->getOpenGLView();
  if (!view) {
    // A launch that opened no window cannot run; the director goes at once.
    Director::getInstance()->end();
    Director::getInstance()->mainLoop();
    return 1;
  }
  view->retain();
  while (!view->windowShouldClose()) {
    const int64_t start = monotonicMs();
    // The director may have purged itself in the previous pass, so its existence is checked before
    // each use.
    if (!Director::exists()) break;
    Director::getInstance()->mainLoop();
    view->pollEvents();
    // Sleeps for what is left of the interval: at 16 ms, a pass of 5 ms leaves 11 ms, while one of
    // 20 ms gives -4 and the next pass starts at once. Lost time is not caught up.
    const int64_t wait = start + animationIntervalMs_ - monotonicMs();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  }

  onBeforeQuit();
  // Two more passes show the delegate's last scene change; the director may have purged
  // itself meanwhile, so it is taken afresh every time.
  for (int i = 0; i < 2 && Director::exists(); ++i) Director::getInstance()->mainLoop();
  shutdownServices();
  // end takes effect in the mainLoop pass after it, so the two belong together.
  if (Director::exists() && view->isOpenGLReady()) {
    Director* director = Director::getInstance();
    director->end();
    director->mainLoop();
  }
  // Balances the retain before the loop; view must not be used after this.
  view->release();
  return 0;
}

void Application::setAnimationInterval(float seconds) {
  // Fractions of a millisecond are cut off: 1/60 s becomes 16 ms, not 16.67. Anything below 1 ms
  // gives 0, and the loop then runs without sleeping.
  animationIntervalMs_ = static_cast<int64_t>(seconds * 1000.0f);
}

// "pt_BR.UTF-8" is reduced to "pt", found at index 11, and gives PORTUGUESE. A code not in the
// table, or an empty locale, gives ENGLISH.
Application::LanguageType Application::languageFromLocale(const std::string& locale) {
  const std::string code = languageCode(locale);
  for (size_t i = 0; i < sizeof kLanguageCodes / sizeof kLanguageCodes[0]; ++i)
    if (code == kLanguageCodes[i]) return kLanguageTypes[i];
  return LanguageType::ENGLISH;
}

Application::LanguageType Application::getCurrentLanguage() {
  return languageFromLocale(userLocale());
}

// Unlike getCurrentLanguage, this does not consult the table, so "sv_SE" gives "sv" here but
// ENGLISH there. The result points to a static buffer that the next call overwrites; callers must
// not free it and should copy what they keep.
const char* Application::getCurrentLanguageCode() {
  static char code[3] = {0, 0, 0};
  std::string lang = languageCode(userLocale());
  // "C" and "POSIX" name the neutral locale, not a language; they arrive here in lower case.
  if (lang.empty() || lang == "c" || lang == "posix") lang = "en";
  std::strncpy(code, lang.c_str(), 3);
  // strncpy writes no terminator when the text fills all three bytes, so it is set here.
  code[2] = '\0';
  return code;
}

namespace {

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "file://" and an absolute path naming an existing regular HTML file: a page the browser
// shows (a file of any other kind could be a program or a launcher that xdg-open runs).
bool isLocalPage(const std::string& url) {
  if (lowerCase(url.substr(0, 8)) != "file:///") return false;
  const std::string path = url.substr(7);
  // In a URL these characters start a query, a fragment or an escape, so the browser would open a
  // different path from the one checked by stat below.
  if (path.find_first_of("?#%") != std::string::npos) return false;
  const std::string lower = lowerCase(path);
  // The size tests keep size() - 5 and size() - 4 from wrapping around on short paths.
  const bool html = (lower.size() > 5 && lower.compare(lower.size() - 5, 5, ".html") == 0) ||
                    (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".htm") == 0);
  struct stat st;
  return html && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool Application::openURL(const char* url) { return openURL(url, nullptr); }

// True means only that xdg-open was started. How it went is told later through ended, which runs
// on a background thread, so it must not touch main-thread state directly. When this returns
// false, ended is not called.
bool Application::openURL(const char* url, std::function<void(bool opened)> ended) {
  if (!url) return false;
  const std::string text(url);
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string scheme = lowerCase(text.substr(0, colon));
  // Web and mail links and local HTML pages only: another file or a custom scheme could
  // run programs.
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && !isLocalPage(text))
    return false;
  std::string arg = text;
  // The URL travels as a single argument with no shell in between, so its characters are not
  // interpreted on the way. argv needs writable strings, hence the copy in arg.
  char* argv[] = {const_cast<char*>("xdg-open"), &arg[0], nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  // Without a desktop, xdg-open may run the browser itself: reap it off the main thread.
  std::thread([pid, ended = std::move(ended)] {
    int status = 0;
    pid_t waited = 0;
    // A signal can interrupt the wait before the child has ended, so it is repeated; otherwise the
    // child would stay behind as a zombie.
    do {
      waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Only a normal exit with status 0 counts as opened; a child killed by a signal counts as
    // failed.
    if (ended) ended(waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }).detach();
  return true;
}

void Application::setResourceRootPath(const std::string& path) {
  resourceRootPath_ = path;
  // The root always ends in a slash, so file names can be appended directly.
  if (resourceRootPath_.empty() || resourceRootPath_.back() != '/') resourceRootPath_ += '/';
  FileUtils* files = FileUtils::getInstance();
  std::vector<std::string> paths = files->getSearchPaths();
  // Placed first so that it wins over the paths already set; roots from earlier calls stay behind
  // it.
  paths.insert(paths.begin(), resourceRootPath_);
  files->setSearchPaths(paths);
}

void Application::setStartupScriptFilename(const std::string& name) {
  startupScriptFilename_ = name;
  std::replace(startupScriptFilename_.begin(), startupScriptFilename_.end(), '\\', '/');
}

bool Application::startRecording(const char* url) {
  // A recording in progress goes on, and the new url is not used.
  if (recorder_) return true;
  if (!url || !AudioRecorder::factory()) return false;
  AudioRecorderSettings settings;
  std::unique_ptr<AudioRecorder> recorder = AudioRecorder::factory()(url, settings);
  if (!recorder || !recorder->record()) return false;
  // Stored only after record has succeeded, so a non-null recorder_ means that recording was
  // started.
  recorder_ = std::move(recorder);
  return true;
}

void Application::stopRecording() {
  if (!recorder_) return;
  recorder_->stop();
  recorder_.reset();
}

float Application::getRecordingLevel() {
  if (!recorder_) return 0.0f;
  recorder_->updateMeters();
  // Turns decibels into a linear amplitude: 0 dB gives 1, -20 dB gives 0.1.
  const double level = std::pow(10.0, 0.05 * recorder_->peakPower(0));
  // Smooths the value between calls, with most weight on the new reading: from 0.5, a level of 1
  // gives 0.5 * 0.2 + 1 * 0.8 = 0.9. The result therefore depends on how often this is called.
  recordingLevel_ = recordingLevel_ * 0.2 + level * 0.8;
  return static_cast<float>(recordingLevel_);
}

// Takes an X window id packed into a pointer and returns a handle that the caller must pass to
// removeHostView. The views start at 1 by 1 pixel until setHostViewFrame sizes them.
void* Application::createHostView(void* window) {
  Display* display = glfwGetX11Display();
  if (!display || !window) return nullptr;
  const Window parent = static_cast<Window>(reinterpret_cast<uintptr_t>(window));
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attrs;
  attrs.background_pixel = BlackPixel(display, screen);
  attrs.event_mask = 0;   // the views never take keyboard focus or input
  const unsigned long mask = CWBackPixel | CWEventMask;
  auto* view = new X11HostView{display, 0, 0};
  view->plain = XCreateWindow(display, parent, 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                              CopyFromParent, mask, &attrs);
  view->inner = XCreateWindow(display, view->plain, 0, 0, 1, 1, 0, CopyFromParent,
                              InputOutput, CopyFromParent, mask, &attrs);
  // A child shows only once its parent is mapped, so mapping the inner window first makes both
  // appear together.
  XMapWindow(display, view->inner);
  XMapWindow(display, view->plain);
  // Xlib buffers requests; without the flush they could wait until a later call sends them.
  XFlush(display);
  return view;
}

void* Application::getHostView(void* hostView) {
  auto* view = static_cast<X11HostView*>(hostView);
  if (!view || !view->inner) return nullptr;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(view->inner));
}

// The position is relative to the engine's window and loses its fraction: x 10.9 becomes 10. The
// inner window stays at the origin of the plain one and takes the same size, so it covers it
// fully.
void Application::setHostViewFrame(void* hostView, float x, float y, float width,
                                   float height) {
  auto* view = static_cast<X11HostView*>(hostView);
  if (!view) return;
  // X windows cannot be empty.
  const unsigned int w = static_cast<unsigned int>(std::max(1.0f, width));
  const unsigned int h = static_cast<unsigned int>(std::max(1.0f, height));
  XMoveResizeWindow(view->display, view->plain, static_cast<int>(x), static_cast<int>(y), w, h);
  if (view->inner) XMoveResizeWindow(view->display, view->inner, 0, 0, w, h);
  XFlush(view->display);
}

void Application::removeHostView(void* hostView) {
  auto* view = static_cast<X11HostView*>(hostView);
  if (!view) return;
  // Destroying a window destroys its children too, so inner needs no call of its own. The display
  // belongs to GLFW and stays open.
  XDestroyWindow(view->display, view->plain);
  XFlush(view->display);
  delete view;
}

}  // namespace ge
