// SPDX-License-Identifier: GPL-3.0-or-later

#include "SignsDlg.h"

#include "FocusRing.h"
#include "KalvorDlg.h"
#include "LineTestDlg.h"
#include "PrivateFiles.h"
#include "SafeRead.h"
#include "SignCsv.h"
#include "StartValues.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace kalvor {

namespace {

// Names the window property holding the title as it was before any sign name was added.
const char* const kCaptionProperty = "kalvorCaption";

// One resolver for the whole program, kept in a function-local static. It stays empty until
// SetSignResolver gives one, and while it is empty UseSign refuses.
SignResolver& Resolver() {
    static SignResolver resolver;
    return resolver;
}

// Name "Hall", link "serial:COM3", address 5 and groups {"a", "b"} give "Hall  -  serial:COM3
// address 5  [a, b]". Address and groups are left out when absent.
QString ListText(const Sign& s) {
    QString text = s.name + QStringLiteral("  -  ") + s.link;
    if (s.address)
        text += QStringLiteral("  address %1").arg(*s.address);
    if (!s.groups.isEmpty())
        text += QStringLiteral("  [%1]").arg(s.groups.join(QStringLiteral(", ")));
    return text;
}

// The editor of one sign: a field per part of it, checked when OK is pressed.
class CSignEditDlg : public QDialog {
public:
    // Every field starts from the given sign. The parity box lists an empty choice first, and a
    // parity it does not list lands on that empty item, because findText gives -1, which is raised
    // to 0. Labels are shown as key=value joined by ';'.
    CSignEditDlg(const Sign& sign, std::function<QString(const Sign&)> check, QWidget* parent)
        : QDialog(parent), m_check(std::move(check)) {
        setObjectName(QStringLiteral("signEditDialog"));
        auto* form = new QFormLayout;
        const auto field = [&](const char* name, const QString& label, const QString& text) {
            auto* edit = new QLineEdit(text, this);
            edit->setObjectName(QLatin1String(name));
            form->addRow(label, edit);
            return edit;
        };
        m_name = field("signName", QStringLiteral("&Name:"), sign.name);
        m_link = field("signLink", QStringLiteral("&Link:"), sign.link);
        m_link->setPlaceholderText(QStringLiteral("serial:COM3, udp:10.0.0.5:4001, tcp:HOST:PORT"));
        m_address = field("signAddress", QStringLiteral("A&ddress:"),
                          sign.address ? QString::number(*sign.address) : QString());
        m_attribute = field("signAttribute", QStringLiteral("A&ttribute:"), sign.attribute);
        m_message = field("signMessage", QStringLiteral("&Message:"), sign.message);
        m_speed = field("signSpeed", QStringLiteral("&Speed:"),
                        sign.speed ? QString::number(*sign.speed) : QString());
        m_parity = new QComboBox(this);
        m_parity->setObjectName(QStringLiteral("signParity"));
        m_parity->addItems({QString(), QStringLiteral("even"), QStringLiteral("none")});
        m_parity->setCurrentIndex(std::max(0, m_parity->findText(sign.parity)));
        form->addRow(QStringLiteral("&Parity:"), m_parity);
        m_groups = field("signGroups", QStringLiteral("&Groups:"), sign.groups.join(u';'));
        QStringList labels;
        for (auto it = sign.labels.begin(); it != sign.labels.end(); ++it)
            labels << it.key() + u'=' + it.value();
        m_labels = field("signLabels", QStringLiteral("La&bels:"), labels.join(u';'));
        m_labels->setPlaceholderText(QStringLiteral("serial=A123;model=M4;location=Hall 2"));
        m_error = new QLabel(this);
        m_error->setObjectName(QStringLiteral("signError"));
        m_error->setWordWrap(true);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &CSignEditDlg::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(form);
        layout->addWidget(m_error);
        layout->addWidget(buttons);
        new CFocusRing(this);
    }

    const Sign& Result() const { return m_sign; }

    // Builds a new Sign from the fields and stops at the first problem, showing it and keeping the
    // dialog open. The checks run in order: a non-numeric address, then speed, then a label
    // without a key, then whatever the caller's check returns. Only an empty reason stores the
    // sign and closes the dialog.
    void accept() override {
        Sign s;
        s.name = m_name->text().trimmed();
        s.link = m_link->text().trimmed();
        QString why;
        // An empty field leaves the optional unset. Text that is no int sets why and returns
        // false, and the && then skips the speed check after a bad address.
        const auto number = [&](QLineEdit* edit, std::optional<int>& out, const QString& what) {
            if (edit->text().trimmed().isEmpty())
                return true;
            bool ok = false;
            out = edit->text().trimmed().toInt(&ok);
            if (!ok)
                why = QStringLiteral("%1 '%2' is not a whole number").arg(what, edit->text());
            return ok;
        };
        if (number(m_address, s.address, QStringLiteral("Address")) &&
            number(m_speed, s.speed, QStringLiteral("Speed"))) {
            s.attribute = m_attribute->text().trimmed();
            s.message = m_message->text();
            s.parity = m_parity->currentText();
            // Splits on ';', trims, and drops the entries left blank after trimming: " a; ;b"
            // becomes {"a", "b"}.
            s.groups = m_groups->text().split(u';', Qt::SkipEmptyParts);
            for (QString& g : s.groups)
                g = g.trimmed();
            s.groups.removeAll(QString());
            for (const QString& pair : m_labels->text().split(u';', Qt::SkipEmptyParts)) {
                const qsizetype eq = pair.indexOf(u'=');
                // Rejects both a pair with no '=' and one starting with '=', which has no key.
                if (eq <= 0) {
                    why = QStringLiteral("label '%1' is not key=value").arg(pair.trimmed());
                    break;
                }
                // The value is everything after the first '=', so "note=a=b" stores "a=b".
                s.labels.insert(pair.left(eq).trimmed(), pair.mid(eq + 1).trimmed());
            }
            if (why.isEmpty())
                why = m_check(s);
        }
        if (!why.isEmpty()) {
            m_error->setText(why);
            return;
        }
        m_sign = s;
        QDialog::accept();
    }

private:
    std::function<QString(const Sign&)> m_check;
    QLineEdit *m_name, *m_link, *m_address, *m_attribute, *m_message, *m_speed, *m_groups,
        *m_labels;
    QComboBox* m_parity;
    QLabel* m_error;
    Sign m_sign;
};

// What an import comes to, made off the window's thread.
struct ImportOutcome {
    bool ok = false;
    QList<Sign> signs; // the whole book, saved, when ok
    QString message;
};

// Reads the CSV, merges its signs into the book (a sign of a name the book has is replaced)
// and saves the book, all or nothing.
ImportOutcome Import(const QString& csvPath, QList<Sign> book, const QString& bookPath,
                     bool writable) {
    // The book arrives as a copy, so the merge never touches the dialog's list; that list changes
    // only when the outcome reaches ImportEnded.
    ImportOutcome out;
    // The CSV is read under the same size cap as the sign book, and a missing file gets a reason
    // of its own.
    const SmallFile file = ReadSmallFile(csvPath, kMaxSignBookBytes);
    QString why = file.why;
    std::optional<QList<Sign>> signs;
    if (file.Ok())
        signs = SignsFromCsv(file.data, why);
    else if (file.status == SmallFile::Status::Missing)
        why = QStringLiteral("it does not exist");
    if (!signs) {
        out.message = QStringLiteral("%1 could not be imported: %2").arg(csvPath, why);
        return out;
    }
    // The CSV is parsed before writability is checked, so a bad file is reported ahead of an
    // unwritable book.
    if (!writable) {
        out.message =
            QStringLiteral("%1 was not imported: the unreadable sign book %2 is still there.")
                .arg(csvPath, bookPath);
        return out;
    }
    // Maps each name to its index in the book. A CSV sign whose name is there replaces that entry
    // in place; any other is appended. For example, book [A, B] with CSV [B', C] gives [A, B', C]
    // and "2 signs imported (1 replaced)."
    QHash<QString, qsizetype> at;
    at.reserve(book.size());
    for (qsizetype i = 0; i < book.size(); ++i)
        at.insert(book[i].name, i);
    int replaced = 0;
    for (const Sign& s : *signs) {
        if (const auto it = at.constFind(s.name); it != at.constEnd()) {
            book[*it] = s;
            ++replaced;
        } else {
            book << s;
        }
    }
    // When the save fails, only the message is filled, so the dialog keeps its list as it was.
    if (!SaveSignBook(bookPath, book, why)) {
        out.message = QStringLiteral("%1 could not be imported: %2. The sign book %3 is as it "
                                     "was.")
                          .arg(csvPath, why, bookPath);
        return out;
    }
    out.ok = true;
    out.signs = std::move(book);
    out.message =
        QStringLiteral("%1 signs imported (%2 replaced).").arg(signs->size()).arg(replaced);
    return out;
}

} // namespace

// Replaces the program-wide resolver; an empty one makes UseSign refuse.
void SetSignResolver(SignResolver resolver) {
    Resolver() = std::move(resolver);
}

// Resolves the sign into form values and applies them to the window. A non-empty device path is
// first put into KALVOR_COM1 in this process's environment, and OnSerialSettingChange is called
// after the values are applied. The caption gets the sign's name only on success.
bool UseSign(CKalvorDlg& window, const Sign& sign, QString& why) {
    if (!Resolver()) {
        why = QStringLiteral("signs cannot be used in this window");
        return false;
    }
    const auto form = Resolver()(sign, why);
    if (!form)
        return false;
    if (!form->devicePath.isEmpty())
        qputenv("KALVOR_COM1", QFile::encodeName(form->devicePath));
    ApplyFormValues(window, form->values);
    if (!form->devicePath.isEmpty())
        window.OnSerialSettingChange();
    ShowSignInCaption(window, sign.name);
    return true;
}

// The first call saves the current title, and every call builds on that saved one. Using A and
// then B gives "Title - B", never "Title - A - B".
void ShowSignInCaption(CKalvorDlg& window, const QString& name) {
    if (!window.property(kCaptionProperty).isValid())
        window.setProperty(kCaptionProperty, window.windowTitle());
    window.setWindowTitle(
        QStringLiteral("%1 - %2").arg(window.property(kCaptionProperty).toString(), name));
}

// A modal dialog that rereads the book at SignBookPath each time it opens.
void OpenSignsDialog(CKalvorDlg& window) {
    CSignsDlg signs(window, SignBookPath());
    signs.exec();
}

// The book is loaded once. m_writable comes from that load, and while it is false every save is
// refused, imports included.
CSignsDlg::CSignsDlg(CKalvorDlg& window, const QString& bookPath)
    : QDialog(&window, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      m_window(window), m_path(bookPath) {
    setWindowTitle(QStringLiteral("Signs"));
    setObjectName(QStringLiteral("signsDialog"));

    const SignBookLoad load = LoadSignBook(m_path);
    m_signs = load.signs;
    m_writable = load.writable;

    m_message = new QLabel(load.message, this);
    m_message->setObjectName(QStringLiteral("signsMessage"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("signsList"));
    m_list->setAccessibleName(QStringLiteral("Signs"));

    auto* buttons = new QVBoxLayout;
    // Each button made here is wired to its slot and kept from becoming an auto-default. Those
    // that need a selected sign go into m_needSign, where the selection enables or disables them.
    const auto button = [&](const char* name, const QString& text, void (CSignsDlg::*slot)(),
                            bool needsSign) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
        if (needsSign)
            m_needSign << b;
        return b;
    };
    auto* use = button("signUse", QStringLiteral("&Use in this window"), &CSignsDlg::Use, true);
    use->setDefault(true);
    button("signAdd", QStringLiteral("&Add..."), &CSignsDlg::Add, false);
    button("signDuplicate", QStringLiteral("Du&plicate..."), &CSignsDlg::Duplicate, true);
    button("signEdit", QStringLiteral("&Edit..."), &CSignsDlg::Edit, true);
    button("signRemove", QStringLiteral("&Remove"), &CSignsDlg::Remove, true);
    // m_changers are the buttons switched off while an import runs: those needing a sign, Add and
    // Import. Export, Line test and Close stay usable.
    m_changers = m_needSign;
    m_changers << findChild<QPushButton*>(QStringLiteral("signAdd"));
    auto* import = new QPushButton(QStringLiteral("&Import CSV..."), this);
    import->setObjectName(QStringLiteral("signImport"));
    m_changers << import;
    connect(import, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getOpenFileName(this, QStringLiteral("Import signs"), {},
                                         QStringLiteral("CSV files (*.csv);;All files (*)"));
        if (!path.isEmpty())
            ImportCsv(path);
    });
    buttons->addWidget(import);
    auto* exportButton = new QPushButton(QStringLiteral("E&xport CSV..."), this);
    exportButton->setObjectName(QStringLiteral("signExport"));
    connect(exportButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Export signs"), QStringLiteral("signs.csv"),
            QStringLiteral("CSV files (*.csv);;All files (*)"));
        if (!path.isEmpty())
            ExportCsv(path);
    });
    buttons->addWidget(exportButton);
    // Many signs at once, with the window's own run left as it is.
    auto* lineTest = new QPushButton(QStringLiteral("Line &test..."), this);
    lineTest->setObjectName(QStringLiteral("signLineTest"));
    lineTest->setAutoDefault(false);
    connect(lineTest, &QPushButton::clicked, this, [this] {
        CLineTestDlg dialog(m_signs, this);
        dialog.exec();
    });
    buttons->addWidget(lineTest);
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("signClose"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);

    auto* row = new QHBoxLayout;
    row->addWidget(m_list, 1);
    row->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addLayout(row);
    // Activating an item, for example by double-click or Enter, uses the sign just as the Use
    // button does.
    connect(m_list, &QListWidget::itemActivated, this, &CSignsDlg::Use);
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int r) {
        for (QPushButton* b : m_needSign)
            b->setEnabled(r >= 0);
    });
    m_message->setVisible(!load.message.isEmpty());
    Refill(0);
    m_list->setFocus();
    new CFocusRing(this);
    resize(560, 360);
}

// Rebuilds the list from m_signs and selects select clamped into range, or nothing when the list
// is empty. After removing the last of 3 signs, Refill(2) selects index 1. The sign buttons stay
// off while an import runs.
void CSignsDlg::Refill(int select) {
    m_list->clear();
    QStringList texts;
    texts.reserve(m_signs.size());
    for (const Sign& s : m_signs)
        texts << ListText(s);
    m_list->addItems(texts);
    m_list->setCurrentRow(m_signs.isEmpty() ? -1 : std::clamp(select, 0, int(m_signs.size()) - 1));
    for (QPushButton* b : m_needSign)
        b->setEnabled(m_list->currentRow() >= 0 && !m_importing);
}

// Returns -1 when nothing is selected or the row lies beyond m_signs, so any result >= 0 can index
// m_signs.
int CSignsDlg::Current() const {
    const int r = m_list->currentRow();
    return r >= 0 && r < m_signs.size() ? r : -1;
}

void CSignsDlg::Tell(const QString& text) {
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
}

// m_signs has already changed when this is called. A failed save only reports, so the list shown
// can differ from the file until a later save succeeds.
bool CSignsDlg::Save() {
    if (!m_writable) {
        Tell(QStringLiteral("The sign book %1 was not saved: the unreadable book is still there.")
                 .arg(m_path));
        return false;
    }
    QString why;
    if (!SaveSignBook(m_path, m_signs, why)) {
        Tell(QStringLiteral("The sign book %1 could not be saved: %2").arg(m_path, why));
        return false;
    }
    return true;
}

// index is the sign's own position and is skipped in the duplicate-name check, so an unchanged
// name passes on Edit. Add and Duplicate pass -1, so every existing name counts. The name check
// comes before CheckSign, and sign is changed only when the editor is accepted.
bool CSignsDlg::EditSign(Sign& sign, int index, const QString& title) {
    CSignEditDlg editor(
        sign,
        [this, index](const Sign& s) {
            for (int i = 0; i < m_signs.size(); ++i)
                if (i != index && m_signs[i].name == s.name)
                    return QStringLiteral("a sign is already named '%1'").arg(s.name);
            return CheckSign(s);
        },
        this);
    editor.setWindowTitle(title);
    if (editor.exec() != QDialog::Accepted)
        return false;
    sign = editor.Result();
    return true;
}

void CSignsDlg::Add() {
    Sign sign;
    sign.link = QStringLiteral("serial:COM1");
    // A new sign starts with the link "serial:COM1"; once accepted it is appended and selected at
    // the end.
    if (!EditSign(sign, -1, QStringLiteral("Add a sign")))
        return;
    m_signs << sign;
    Save();
    Refill(int(m_signs.size()) - 1);
}

void CSignsDlg::Duplicate() {
    const int i = Current();
    if (i < 0)
        return;
    Sign copy = m_signs[i];
    // Takes the first free number from 2 up: duplicating "Hall" when "Hall (2)" exists proposes
    // "Hall (3)".
    for (int n = 2;; ++n) {
        copy.name = QStringLiteral("%1 (%2)").arg(m_signs[i].name).arg(n);
        if (!FindSign(m_signs, copy.name))
            break;
    }
    if (!EditSign(copy, -1, QStringLiteral("Duplicate a sign")))
        return;
    // The copy goes right after its original and is selected.
    m_signs.insert(i + 1, copy);
    Save();
    Refill(i + 1);
}

void CSignsDlg::Edit() {
    const int i = Current();
    if (i < 0)
        return;
    Sign sign = m_signs[i];
    if (!EditSign(sign, i, QStringLiteral("Edit a sign")))
        return;
    m_signs[i] = sign;
    Save();
    Refill(i);
}

void CSignsDlg::Remove() {
    const int i = Current();
    if (i < 0)
        return;
    m_signs.removeAt(i);
    Save();
    // Selects the sign that moved into the removed one's place, or the new last one.
    Refill(i);
}

void CSignsDlg::Use() {
    const int i = Current();
    if (i < 0)
        return;
    QString why;
    // On success the dialog closes with accept; on failure it stays open and shows the reason.
    if (!UseSign(m_window, m_signs[i], why)) {
        Tell(QStringLiteral("Sign '%1' cannot be used: %2").arg(m_signs[i].name, why));
        return;
    }
    accept();
}

bool CSignsDlg::ImportCsv(const QString& path) {
    // Only one import runs at a time; the changing buttons stay off until ImportEnded.
    if (m_importing)
        return false;
    m_importing = true;
    for (QPushButton* b : m_changers)
        b->setEnabled(false);
    Tell(QStringLiteral("Importing %1...").arg(path));
    // The window's run goes on meanwhile: the file is read, checked and saved on a thread of
    // its own, and the outcome comes back through the event loop.
    QPointer<CSignsDlg> self(this);
    // The thread captures copies of the list, the path and the writable flag, so it never reads
    // the dialog. The outcome is posted queued to qApp and runs on its thread, where the QPointer
    // skips a dialog that is already gone.
    QThread* worker =
        QThread::create([self, path, book = m_signs, bookPath = m_path, writable = m_writable] {
            ImportOutcome outcome = Import(path, book, bookPath, writable);
            QMetaObject::invokeMethod(
                qApp,
                [self, outcome = std::move(outcome)] {
                    if (self)
                        self->ImportEnded(outcome.ok, outcome.signs, outcome.message);
                },
                Qt::QueuedConnection);
        });
    // The thread object deletes itself once its function has returned.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    return true;
}

// On success, the saved book replaces m_signs and the selection keeps its row index. On failure,
// the list is only redrawn so the sign buttons come back. Either way the message is shown and
// imported(ok) is emitted.
void CSignsDlg::ImportEnded(bool ok, const QList<Sign>& signs, const QString& message) {
    m_importing = false;
    for (QPushButton* b : m_changers)
        b->setEnabled(true);
    if (ok) {
        const int current = Current();
        m_signs = signs;
        Refill(current);
    } else {
        Refill(Current());
    }
    Tell(message);
    emit imported(ok);
}

// Writes the signs as listed now. A failure is reported and nothing else changes.
bool CSignsDlg::ExportCsv(const QString& path) {
    QString why;
    if (!WritePrivateFile(path, SignsToCsv(m_signs), why)) {
        Tell(QStringLiteral("%1 could not be written: %2").arg(path, why));
        return false;
    }
    Tell(QStringLiteral("%1 signs exported to %2.").arg(m_signs.size()).arg(path));
    return true;
}

} // namespace kalvor
