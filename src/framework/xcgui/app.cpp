// Life of the toolkit: the Qt application, the object registry, posting from
// other threads, timers without a window, calls carried to the
// user-interface thread and message boxes.
#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "framework/xcgui/internal.h"
#include "framework/xcgui/xcgui_testing.h"
#include "platform/files.h"

namespace orvane::xc {
namespace {

// ---------------------------------------------------------------------------
// Registry

struct Registry {
    // Maps each live object's handle value to its node. A node enters in its constructor and
    // leaves in Unregister, which erases the entry only while it still points at that node.
    std::unordered_map<std::uintptr_t, Node*> nodes;
    // Ids are never reused, so a stale handle can never reach a newer object.
    std::uintptr_t next = 0x10000;
};

Registry& Objects() {
    static Registry registry;
    return registry;
}

// ---------------------------------------------------------------------------
// Key presses reach the window's WM_KEYDOWN handlers before the focused
// element sees them; a handler that sets handled keeps the key from it.

int KeyCodeOf(int qt_key) {
    // Letters, digits and F1 to F12 map by offset from the first key of their range. For example,
    // Qt::Key_F3 gives XC_VK_F1 + 2.
    if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) return 'A' + (qt_key - Qt::Key_A);
    if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) return '0' + (qt_key - Qt::Key_0);
    if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F12) return XC_VK_F1 + (qt_key - Qt::Key_F1);
    switch (qt_key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return XC_VK_RETURN;
        case Qt::Key_Escape:
            return XC_VK_ESCAPE;
        case Qt::Key_Backspace:
            return XC_VK_BACK;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return XC_VK_TAB;
        case Qt::Key_Space:
            return XC_VK_SPACE;
        case Qt::Key_Left:
            return XC_VK_LEFT;
        case Qt::Key_Up:
            return XC_VK_UP;
        case Qt::Key_Right:
            return XC_VK_RIGHT;
        case Qt::Key_Down:
            return XC_VK_DOWN;
        case Qt::Key_Delete:
            return XC_VK_DELETE;
        case Qt::Key_Shift:
            return XC_VK_SHIFT;
        case Qt::Key_Control:
            return XC_VK_CONTROL;
        case Qt::Key_Alt:
            return XC_VK_MENU;
        default:
            // Any other key passes on as the low 16 bits of Qt's key code.
            return qt_key & 0xFFFF;
    }
}

// Exists only to override notify, so the window's WM_KEYDOWN handlers see each key press before Qt
// delivers it.
class XcApplication : public QApplication {
  public:
    XcApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override {
        // Key events climb from the focused widget to its parents inside
        // QApplication::notify itself, so this sees each press once.
        if (event->type() == QEvent::KeyPress && receiver->isWidgetType()) {
            // A key handler may delete the receiver. The guard turns null then, and the event is
            // reported as handled instead of being passed on to a dead object.
            QPointer<QObject> guard(receiver);
            const bool consumed =
                HandleKey(static_cast<QWidget*>(receiver), static_cast<QKeyEvent*>(event));
            if (consumed || guard.isNull()) return true;
        }
        return QApplication::notify(receiver, event);
    }

  private:
    static bool HandleKey(QWidget* widget, QKeyEvent* key) {
        // Only presses inside an open toolkit window are offered to handlers. Any other top-level
        // widget gets the key unchanged.
        auto* window = dynamic_cast<WindowWidget*>(widget->window());
        if (window == nullptr || window->closed()) return false;
        int mods = 0;
        if (key->modifiers() & Qt::ShiftModifier) mods |= XC_KEY_MOD_SHIFT;
        if (key->modifiers() & Qt::ControlModifier) mods |= XC_KEY_MOD_CONTROL;
        if (key->modifiers() & Qt::AltModifier) mods |= XC_KEY_MOD_ALT;
        bool handled = false;
        // The message goes to the window itself, under its toolkit id. Handlers read the key code
        // from wparam and the XC_KEY_MOD_* bits from lparam.
        window->DispatchWindow(window->id(), WM_KEYDOWN, static_cast<WPARAM>(KeyCodeOf(key->key())),
                               mods, &handled);
        return handled;
    }
};

// Timers without a window and calls carried over from other threads land on
// this object, which lives on the user-interface thread.
class TimerHost : public QObject {
  public:
    // startTimer returns 0 when it fails, and so does Start. Own ids count up from 1, so 0 is
    // never a valid timer.
    unsigned Start(unsigned period_ms, std::function<void()> callback) {
        const int qt_id = startTimer(static_cast<int>(period_ms));
        if (qt_id == 0) return 0;
        const unsigned id = ++next_;
        by_qt_[qt_id] = {id, std::move(callback)};
        by_id_[id] = qt_id;
        return id;
    }
    // Kill drops both map entries together, so by_qt_ and by_id_ always describe the same set of
    // timers.
    bool Kill(unsigned id) {
        auto found = by_id_.find(id);
        if (found == by_id_.end()) return false;
        killTimer(found->second);
        by_qt_.erase(found->second);
        by_id_.erase(found);
        return true;
    }

  protected:
    // A timer id missing from by_qt_ is ignored, for example when its event was already queued
    // before Kill.
    void timerEvent(QTimerEvent* event) override {
        auto found = by_qt_.find(event->timerId());
        if (found == by_qt_.end()) return;
        // A copy: the callback may kill its own timer.
        std::function<void()> callback = found->second.callback;
        if (callback) callback();
    }

  private:
    struct Entry {
        unsigned id;
        std::function<void()> callback;
    };
    // Qt timer id mapped to the own id and the callback.
    std::map<int, Entry> by_qt_;
    // Own id mapped to the Qt timer id, so Kill can stop the Qt timer.
    std::map<unsigned, int> by_id_;
    unsigned next_ = 0;
};

// What a process that ends without XExitXCGUI still had running. Its
// destructors would run after Qt's own statics and the toolkit's registries
// are gone, so the system takes it back with the process instead.
struct LeftAtExit {
    XcApplication* app = nullptr;
    TimerHost* timers = nullptr;
};
LeftAtExit g_left_at_exit;

struct AppState {
    // On static destruction, the application and the timer host are moved into g_left_at_exit and
    // never deleted. After XExitXCGUI both pointers are already null, so nothing is kept.
    ~AppState() {
        g_left_at_exit.timers = timers.release();
        g_left_at_exit.app = app.release();
    }

    std::unique_ptr<XcApplication> app;
    std::unique_ptr<TimerHost> timers;
    // Read by other threads for XC_CallOnUiThread.
    std::atomic<TimerHost*> call_target{nullptr};
    // The innermost loop run by XRunXCGUI. MainWindowClosed quits this loop.
    QEventLoop* main_loop = nullptr;
    // Id of the held default font, or 0 for none. DefaultFont then falls back to the application
    // font.
    std::uintptr_t default_font = 0;
    bool debug_file = false;
    std::string last_error;
    std::string program_name;
    bool record_boxes = false;
    std::vector<xcgui_testing::MessageBoxRecord> boxes;
    Resources resources;
    std::atomic<bool> started{false};
};

AppState& App() {
    static AppState state;
    return state;
}

// QApplication keeps references to argc and argv, so both live in static storage for the whole
// process.
int g_argc = 1;
char g_name[] = "orvane";
char* g_argv[] = {g_name, nullptr};

// ---------------------------------------------------------------------------
// Posting

struct PostTable {
    // Guards windows: PostToWindow runs on any thread, while windows are added and removed on the
    // user-interface thread.
    std::mutex mutex;
    // Each window is listed twice, under its toolkit id and under its native id, so either handle
    // type can be posted to.
    std::unordered_map<std::uintptr_t, WindowWidget*> windows;
};

PostTable& Posts() {
    static PostTable table;
    return table;
}

// Runs pending deleteLater deletions at once, so closed windows are really gone before the caller
// goes on.
void FlushDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace

// ---------------------------------------------------------------------------

std::uintptr_t NewObjectId() { return ++Objects().next; }

// Every node takes a fresh id and registers under it at construction. Its handle is that id cast
// to a pointer.
Node::Node(int type) : id_(NewObjectId()), type_(type) { Objects().nodes[id_] = this; }

Node::~Node() { Unregister(); }

void Node::Unregister() {
    auto& nodes = Objects().nodes;
    auto found = nodes.find(id_);
    if (found != nodes.end() && found->second == this) nodes.erase(found);
}

// The handle's numeric value is the key. A null, never-issued or already deleted handle yields
// null.
Node* FindNode(const void* handle) {
    if (handle == nullptr) return nullptr;
    auto& nodes = Objects().nodes;
    auto found = nodes.find(reinterpret_cast<std::uintptr_t>(handle));
    return found != nodes.end() ? found->second : nullptr;
}

// A snapshot, so callers may delete nodes while walking it. The order follows the hash map and is
// unspecified.
std::vector<Node*> AllNodes() {
    std::vector<Node*> out;
    out.reserve(Objects().nodes.size());
    for (auto& [id, node] : Objects().nodes) out.push_back(node);
    return out;
}

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Q(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::string U8(const QString& text) { return text.toUtf8().toStdString(); }

// COLORREF keeps red in the low byte, then green, then blue. For example, 0x00FF8000 gives red
// 0x00, green 0x80, blue 0xFF.
QColor ColorOf(COLORREF color, unsigned char alpha) {
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF), alpha);
}

COLORREF ColorRefOf(const QColor& color) {
    return RGB(static_cast<unsigned>(color.red()), static_cast<unsigned>(color.green()),
               static_cast<unsigned>(color.blue()));
}

// Center wins over right, and vertical center over bottom. Left and top are the defaults. For
// example, CENTER|BOTTOM|WRAP gives AlignHCenter|AlignBottom|TextWordWrap.
int QtAlignOf(int align) {
    int flags = 0;
    if (align & XC_TEXT_ALIGN_CENTER) {
        flags |= Qt::AlignHCenter;
    } else if (align & XC_TEXT_ALIGN_RIGHT) {
        flags |= Qt::AlignRight;
    } else {
        flags |= Qt::AlignLeft;
    }
    if (align & XC_TEXT_ALIGN_VCENTER) {
        flags |= Qt::AlignVCenter;
    } else if (align & XC_TEXT_ALIGN_BOTTOM) {
        flags |= Qt::AlignBottom;
    } else {
        flags |= Qt::AlignTop;
    }
    if (align & XC_TEXT_ALIGN_WRAP) flags |= Qt::TextWordWrap;
    return flags;
}

// When enabled, each line is appended to xcgui_debug.txt in the program folder. If the file cannot
// be opened, the line is dropped silently.
void Diagnose(const std::string& line) {
    if (!App().debug_file) return;
    const std::string path = platform::JoinPath(platform::ProgramFolder(), "xcgui_debug.txt");
    if (FILE* file = std::fopen(path.c_str(), "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

void SetLastError(const std::string& error) {
    App().last_error = error;
    Diagnose(error);
}

Resources& GlobalResources() { return App().resources; }

QFont DefaultFont() {
    if (FontObj* font = FontById(App().default_font)) return font->font;
    return QApplication::font();
}

// ---------------------------------------------------------------------------
// Messages

QEvent::Type MessageEvent::Kind() {
    // The event type is registered once, on first use. Every MessageEvent shares it, so handlers
    // can tell posted messages apart from Qt's own events.
    static const QEvent::Type kind = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kind;
}

MessageEvent::MessageEvent(int msg_, WPARAM wparam_, LPARAM lparam_, std::function<void()> release)
    : QEvent(Kind()), msg(msg_), wparam(wparam_), lparam(lparam_), release_(std::move(release)) {}

// release frees whatever wparam or lparam carries. It runs here only if no handler marked the
// event delivered.
MessageEvent::~MessageEvent() {
    // Never handed to a handler (the window closed first): the payload would
    // otherwise be lost.
    if (!delivered && release_) release_();
}

// Registers the window under both of its ids.
void AddPostTarget(WindowWidget* window) {
    std::lock_guard lock(Posts().mutex);
    Posts().windows[window->id()] = window;
    Posts().windows[window->native_id()] = window;
}

// Scans the whole table, so the entries under both ids go. Afterwards no thread can post to a
// window that is about to be deleted.
void RemovePostTarget(WindowWidget* window) {
    std::lock_guard lock(Posts().mutex);
    auto& windows = Posts().windows;
    for (auto it = windows.begin(); it != windows.end();) {
        it = it->second == window ? windows.erase(it) : std::next(it);
    }
}

bool PostToWindow(std::uintptr_t id, int msg, WPARAM wparam, LPARAM lparam,
                  std::function<void()> release) {
    // Only user messages (WM_USER and above) can be posted. On a false return the release function
    // is not called, so the payload stays with the caller.
    if (msg < WM_USER) return false;
    std::lock_guard lock(Posts().mutex);
    auto found = Posts().windows.find(id);
    if (found == Posts().windows.end()) return false;
    // The window leaves the table (under this lock) before it is deleted, so
    // it is alive here; postEvent itself may be called from any thread.
    QCoreApplication::postEvent(found->second,
                                new MessageEvent(msg, wparam, lparam, std::move(release)));
    return true;
}

std::vector<WindowWidget*> OpenWindows() {
    std::vector<WindowWidget*> out;
    for (Node* node : AllNodes()) {
        if (auto* window = dynamic_cast<WindowWidget*>(node); window && !window->closed()) {
            out.push_back(window);
        }
    }
    return out;
}

// The loop quits only once no open main window remains. Closing a dialog, or one of two main
// windows, leaves it running.
void MainWindowClosed() {
    for (WindowWidget* window : OpenWindows()) {
        if (window->main) return;
    }
    if (App().main_loop != nullptr) App().main_loop->quit();
}

}  // namespace orvane::xc

using namespace orvane::xc;

// ---------------------------------------------------------------------------
// Life

void XC_SetProgramName(std::string_view name) { App().program_name = std::string(name); }

// Calling again after a successful start returns true at once. The argument is ignored. An
// application made by other code makes this return false.
bool XInitXCGUI(const char*) {
    AppState& app = App();
    if (app.started.load()) return true;
    if (QCoreApplication::instance() != nullptr) return false;  // someone else's application
    app.app = std::make_unique<XcApplication>(g_argc, g_argv);
    app.app->setQuitOnLastWindowClosed(false);
    // Each program is known on the accessibility bus by the name it gave,
    // else by its own file name.
    std::string name = App().program_name;
    if (name.empty()) {
        const std::string program = orvane::platform::ProgramPath();
        // The file name is what follows the last '/'. For example, "/usr/bin/tool" gives "tool".
        // With no slash the name stays empty and Qt's default is kept.
        const std::size_t slash = program.find_last_of('/');
        if (slash != std::string::npos) name = program.substr(slash + 1);
    }
    if (!name.empty()) QCoreApplication::setApplicationName(Q(name));
    InstallAccessibility();
    // The layouts name the Windows UI face; draw it with an installed face of
    // the same script.
    const QStringList cjk = {"Microsoft YaHei",  "WenQuanYi Micro Hei", "WenQuanYi Zen Hei",
                             "Noto Sans CJK SC", "Noto Sans SC",        "Droid Sans Fallback"};
    // The Chinese face name falls back through the whole list. The English name skips itself
    // (mid(1)), so it is never listed as its own substitute.
    QFont::insertSubstitutions(QStringLiteral("微软雅黑"), cjk);
    QFont::insertSubstitutions(QStringLiteral("Microsoft YaHei"), cjk.mid(1));
    QFont base(QStringLiteral("微软雅黑"), 9);
    QApplication::setFont(base);
    // The timer host exists and call_target is published before started turns true. Any thread
    // that sees started therefore finds a target.
    app.timers = std::make_unique<TimerHost>();
    app.call_target.store(app.timers.get());
    app.started.store(true);
    return true;
}

// Returns at once if not started or if no main window is open. Nested runs save the outer loop and
// restore it afterwards.
void XRunXCGUI() {
    AppState& app = App();
    if (!app.started.load()) return;
    bool any_main = false;
    for (WindowWidget* window : OpenWindows()) any_main = any_main || window->main;
    if (!any_main) return;
    QEventLoop loop;
    QEventLoop* outer = app.main_loop;
    app.main_loop = &loop;
    loop.exec();
    app.main_loop = outer;
    FlushDeferredDeletes();
}

void XExitXCGUI() {
    AppState& app = App();
    if (!app.started.load()) return;
    // Cleared first, so calls from other threads stop before the windows and the timer host go
    // away.
    app.call_target.store(nullptr);
    for (WindowWidget* window : OpenWindows()) window->Close();
    FlushDeferredDeletes();
    // Whatever no other object owns goes, widgets first (they hold references
    // on pictures), then layouts and background managers, then the rest.
    // One at a time: deleting one may delete others.
    auto rank = [](Node* node) {
        if (auto* widget = dynamic_cast<QWidget*>(node)) return widget->parentWidget() ? -1 : 0;
        if (auto* layout = dynamic_cast<LayoutObj*>(node)) {
            return layout->host != nullptr || layout->parent != nullptr ? -1 : 1;
        }
        if (auto* bkm = dynamic_cast<BkManagerObj*>(node)) return bkm->owned() ? -1 : 2;
        return 3;
    };
    for (int pass = 0; pass <= 3; ++pass) {
        // The nodes are scanned again after each delete, because one delete may remove others and
        // leave a snapshot dangling.
        for (;;) {
            Node* victim = nullptr;
            for (Node* node : AllNodes()) {
                if (rank(node) == pass) {
                    victim = node;
                    break;
                }
            }
            if (victim == nullptr) break;
            delete victim;
        }
    }
    {
        std::lock_guard lock(Posts().mutex);
        Posts().windows.clear();
    }
    // Resources and the default font are reset before the timers and the application go. started
    // turns false last, so XInitXCGUI can build everything again.
    app.resources = Resources{};
    app.default_font = 0;
    app.timers.reset();
    app.app.reset();
    app.started.store(false);
}

void XC_EnableDebugFile(bool enable) { App().debug_file = enable; }

std::string XC_GetLastError() { return App().last_error; }

void XC_SetDefaultFont(HFONTX font) {
    const auto id = reinterpret_cast<std::uintptr_t>(font);
    if (id == App().default_font) return;
    // The new font is held before the old one is dropped. An unknown handle still leaves the
    // default at 0, not at the stale id.
    HoldFont(id);
    DropFont(App().default_font);
    App().default_font = FontById(id) != nullptr ? id : 0;
}

HFONTX XC_GetDefaultFont() {
    return FontById(App().default_font) != nullptr ? reinterpret_cast<HFONTX>(App().default_font)
                                                   : nullptr;
}

// A null font erases the entry for that index instead of storing 0.
void XC_SetLayoutFont(int index, HFONTX font) {
    auto& fonts = App().resources.layout_fonts;
    if (font == nullptr) {
        fonts.erase(index);
    } else {
        fonts[index] = reinterpret_cast<std::uintptr_t>(font);
    }
}

int XC_GetScreenDpi() {
    if (!App().started.load()) return 96;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return 96;
    // Rounded to the nearest whole number: 143.6 becomes 144. Before start, or with no screen, 96
    // is returned.
    return static_cast<int>(screen->logicalDotsPerInchY() + 0.5);
}

bool XC_IsUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

HINSTANCE XC_GetModuleInstance() {
    // One module per program here: the toolkit stands for it.
    static XcInstance_ instance;
    // A single static object, so the same handle is returned on every call.
    return &instance;
}

void XC_GetCursorPos(POINT* point) {
    if (point == nullptr) return;
    const QPoint pos = QCursor::pos();
    point->x = pos.x();
    point->y = pos.y();
}

// ---------------------------------------------------------------------------
// Messages, timers, calls

int XC_MessageBox(std::string_view text, std::string_view caption) {
    AppState& app = App();
    // While recording, boxes are stored and reported as answered (1) without being shown. Off the
    // user-interface thread, or before start, the result is 0.
    if (app.record_boxes) {
        app.boxes.push_back({std::string(text), std::string(caption)});
        return 1;
    }
    if (!app.started.load() || !XC_IsUiThread()) return 0;
    QMessageBox box(QMessageBox::NoIcon, Q(caption), Q(text), QMessageBox::Ok);
    box.exec();
    return 1;
}

// The four overloads differ only in handle type and release function. All of them use the post
// table under its lock.
bool XWnd_PostMessage(HWINDOW window, int msg, WPARAM wparam, LPARAM lparam) {
    return PostToWindow(reinterpret_cast<std::uintptr_t>(window), msg, wparam, lparam, {});
}

bool XWnd_PostMessage(HWND window, int msg, WPARAM wparam, LPARAM lparam) {
    return PostToWindow(reinterpret_cast<std::uintptr_t>(window), msg, wparam, lparam, {});
}

bool XWnd_PostMessage(HWINDOW window, int msg, WPARAM wparam, LPARAM lparam,
                      std::function<void()> release) {
    return PostToWindow(reinterpret_cast<std::uintptr_t>(window), msg, wparam, lparam,
                        std::move(release));
}

bool XWnd_PostMessage(HWND window, int msg, WPARAM wparam, LPARAM lparam,
                      std::function<void()> release) {
    return PostToWindow(reinterpret_cast<std::uintptr_t>(window), msg, wparam, lparam,
                        std::move(release));
}

unsigned XC_SetThreadTimer(unsigned period_ms, std::function<void()> callback) {
    AppState& app = App();
    // Window-less timers start only on the user-interface thread, after start, and with a
    // callback. Otherwise the result is 0.
    if (!app.started.load() || !XC_IsUiThread() || !callback) return 0;
    return app.timers->Start(period_ms, std::move(callback));
}

bool XC_KillThreadTimer(unsigned id) {
    AppState& app = App();
    if (!app.started.load() || !XC_IsUiThread()) return false;
    return app.timers->Kill(id);
}

bool XC_CallOnUiThread(const std::function<void()>& fn) {
    // On the user-interface thread fn runs inline. From any other thread the caller blocks until
    // the timer host has run it, which is why fn can be captured by reference.
    if (XC_IsUiThread()) {
        fn();
        return true;
    }
    TimerHost* target = App().call_target.load();
    // False before start or during exit. fn is not run then.
    if (target == nullptr) return false;
    return QMetaObject::invokeMethod(
        target, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

// ---------------------------------------------------------------------------
// Testing hooks

namespace xcgui_testing {

// Switching recording on or off also discards any records collected so far.
void RecordMessageBoxesForTesting(bool record) {
    App().record_boxes = record;
    App().boxes.clear();
}

std::vector<MessageBoxRecord> TakeRecordedMessageBoxesForTesting() {
    std::vector<MessageBoxRecord> out;
    out.swap(App().boxes);
    return out;
}

bool RunEventsUntilForTesting(const std::function<bool()>& done, int timeout_ms) {
    // If done() is already true, the nested loop is skipped. Either way the result is a final
    // check of done() after deferred deletes.
    if (!done()) {
        // A nested loop that looks at the condition every few milliseconds:
        // work other threads hand over wakes it, nothing has to arrive.
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            FlushDeferredDeletes();
            if (done()) loop.quit();
        });
        poll.start(2);
        // The nested loop also ends after timeout_ms, even if done() never becomes true.
        QTimer::singleShot(timeout_ms, &loop, [&loop] { loop.quit(); });
        loop.exec();
    }
    FlushDeferredDeletes();
    return done();
}

void ProcessEventsForTesting(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The loop body runs at least once, so ms of 0 still processes pending events and deletions
    // once.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        FlushDeferredDeletes();
    } while (std::chrono::steady_clock::now() < deadline);
}

void* WidgetForTesting(HXCGUI object) {
    // For a rich edit, the inner editor is returned, since that widget takes the text.
    if (auto* edit = Find<RichEditWidget>(object)) return edit->editor();
    return dynamic_cast<QWidget*>(FindNode(object));
}

namespace {

// Rows are copied one by one through constScanLine into a packed buffer, where pixel (x, y) sits
// at y*width+x. A 3x2 image gives 6 values, and (1,1) is at index 4.
Pixels PixelsOf(const QImage& image) {
    Pixels pixels;
    pixels.width = image.width();
    pixels.height = image.height();
    pixels.argb.resize(static_cast<std::size_t>(pixels.width) *
                       static_cast<std::size_t>(pixels.height));
    for (int y = 0; y < pixels.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        std::copy(row, row + pixels.width,
                  pixels.argb.begin() + static_cast<std::ptrdiff_t>(y) * pixels.width);
    }
    return pixels;
}

}  // namespace

Pixels RenderWindowForTesting(HWINDOW window) {
    WindowWidget* widget = WindowOf(window);
    if (widget == nullptr) return Pixels{};
    // Filling with transparent first means areas the widget does not paint come out as 0.
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget->render(&image);
    return PixelsOf(image);
}

Pixels ScreenPixelsForTesting(HWINDOW window) {
    WindowWidget* widget = WindowOf(window);
    // Returns empty pixels for an unknown window, or for one with no native window or screen yet.
    if (widget == nullptr || widget->windowHandle() == nullptr || widget->screen() == nullptr) {
        return Pixels{};
    }
    const QPixmap shown = widget->screen()->grabWindow(widget->winId());
    return PixelsOf(shown.toImage().convertToFormat(QImage::Format_ARGB32));
}

int OpenWindowCountForTesting() { return static_cast<int>(OpenWindows().size()); }

int VisibleWindowCountForTesting() {
    int count = 0;
    for (WindowWidget* window : OpenWindows()) count += window->isVisible() ? 1 : 0;
    return count;
}

void CloseAllWindowsForTesting() {
    for (WindowWidget* window : OpenWindows()) window->Close();
    FlushDeferredDeletes();
}

bool FontCoversTextForTesting(HFONTX font, const std::string& text) {
    FontObj* object = FontById(reinterpret_cast<std::uintptr_t>(font));
    // An unknown font returns false. Empty text returns true, since no code point is missing.
    if (object == nullptr) return false;
    QFontMetrics metrics(object->font);
    for (char32_t c : Q(text).toUcs4()) {
        if (!metrics.inFontUcs4(c)) return false;
    }
    return true;
}

}  // namespace xcgui_testing
