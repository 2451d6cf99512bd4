// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "FormValues.h"
#include "SignBook.h"

#include <QDialog>
#include <QKeySequence>

#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;

namespace kalvor {

class CKalvorDlg;

// A sign as the form takes it: the form's values and, for a device named by its path, that
// path (it stands in for COM1).
struct SignForm {
    FormValues values;
    QString devicePath;
};
// Reads a sign's link and frame the way the start-up options are read (the host looked up).
using SignResolver = std::function<std::optional<SignForm>(const Sign&, QString& why)>;
// Set once by the program, before the window opens.
void SetSignResolver(SignResolver resolver);

// "<the window's own caption> - <name>".
void ShowSignInCaption(CKalvorDlg& window, const QString& name);

// Fills the window's form with the sign through its controls, as the start-up options do, and
// puts the sign's name after the window's own caption. False with why when the sign's link
// cannot be used.
bool UseSign(CKalvorDlg& window, const Sign& sign, QString& why);

// Ctrl+Shift+B, the window's key for the Signs dialog.
inline QKeySequence SignsKey() {
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B);
}

// Opens the Signs dialog on the user's book.
void OpenSignsDialog(CKalvorDlg& window);

// The sign book of the window (context menu, Ctrl+Shift+B): a list of the signs, and buttons to
// add, duplicate, edit and remove one, import and export the book as CSV, and use a sign in the
// window. Every change is saved at once.
class CSignsDlg : public QDialog {
    Q_OBJECT
public:
    CSignsDlg(CKalvorDlg& window, const QString& bookPath);

    const QList<Sign>& Signs() const { return m_signs; }
    // The import behind its button, once the file is chosen: read, checked, merged into the
    // book and saved off the window's thread (a production line's CSV takes a while), the
    // dialog's changes held meanwhile; imported() tells its end. A file with a mistake, or
    // one that would make the book too large to read back, is refused whole and the book
    // stays as it was. False when an import is already under way.
    bool ImportCsv(const QString& path);
    bool IsImporting() const { return m_importing; }
    // The export behind its button. False with the message shown in the dialog.
    bool ExportCsv(const QString& path);

signals:
    // An import has ended: ok when the signs are in the book and saved.
    void imported(bool ok);

private:
    void Refill(int select);
    int Current() const;
    void Add();
    void Duplicate();
    void Edit();
    void Remove();
    void Use();
    bool Save();
    void Tell(const QString& text);
    void ImportEnded(bool ok, const QList<Sign>& signs, const QString& message);
    // Opens the editor on the sign; true with the sign changed when the operator accepts.
    bool EditSign(Sign& sign, int index, const QString& title);

    CKalvorDlg& m_window;
    QString m_path;
    QList<Sign> m_signs;
    bool m_writable = true;
    bool m_importing = false;
    QListWidget* m_list = nullptr;
    QLabel* m_message = nullptr;
    QList<QPushButton*> m_needSign;
    QList<QPushButton*> m_changers; // held while an import is under way
};

} // namespace kalvor
