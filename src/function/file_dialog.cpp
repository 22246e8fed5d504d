#include "function/file_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QString>
#include <QThread>

#include <optional>

#include "platform/session_user.h"

namespace orvane::function {

std::u16string RunPickerDialog(void* window, PickKind kind, const std::u16string& title,
                               const std::u16string& start_folder) {
    // Only a windowed program on its user-interface thread can show a dialog.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr || QThread::currentThread() != application->thread()) return {};

    // The handle is the toolkit's own; the window the user just clicked in
    // is the active one.
    QWidget* owner = window != nullptr ? QApplication::activeWindow() : nullptr;
    QFileDialog dialog(owner, QString::fromStdU16String(title));
    // The same dialog everywhere, and no desktop portal that would run as
    // the elevated program's user.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (kind == PickKind::kFolder) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setFilter(QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);
    }
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    QString start = QString::fromStdU16String(start_folder);
    if (start.isEmpty() || !QDir(start).exists()) {
        // The person's home, not root's.
        const std::optional<platform::SessionUser> user = platform::FindSessionUser();
        start = user && !user->home.empty() ? QString::fromStdString(user->home) : QDir::homePath();
    }
    dialog.setDirectory(start);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? std::u16string() : chosen.front().toStdU16String();
}

}  // namespace orvane::function
