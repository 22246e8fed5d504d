// Ordinal 15: the program-file picker, a Qt file dialog run by the calling
// program's own Qt application.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QString>
#include <QThread>

#include <optional>

#include "function/operations.h"
#include "platform/session_user.h"

namespace orvane::function {

void PickProgram(void* window, std::u16string* path, int /*reserved*/) {
    if (path == nullptr) return;
    path->clear();
    // Only a windowed program on its user-interface thread can show a dialog.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr || QThread::currentThread() != application->thread()) return;

    // The handle is the toolkit's own; the window the user just clicked in
    // is the active one.
    QWidget* owner = window != nullptr ? QApplication::activeWindow() : nullptr;
    QFileDialog dialog(owner, QString::fromUtf8("选择游戏程序"));
    // The same dialog everywhere, and no desktop portal that would run as
    // the elevated client's user.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFilter(QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);
    // Games live in the person's home, not root's.
    const std::optional<platform::SessionUser> user = platform::FindSessionUser();
    dialog.setDirectory(user && !user->home.empty() ? QString::fromStdString(user->home)
                                                    : QDir::homePath());
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList chosen = dialog.selectedFiles();
    if (!chosen.isEmpty()) *path = chosen.front().toStdU16String();
}

}  // namespace orvane::function
