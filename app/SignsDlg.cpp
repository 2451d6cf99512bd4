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
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace kalvor {

namespace {

constexpr qint64 kMaxCsvBytes = 16 * 1024 * 1024;
const char* const kCaptionProperty = "kalvorCaption";

SignResolver& Resolver() {
    static SignResolver resolver;
    return resolver;
}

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

    void accept() override {
        Sign s;
        s.name = m_name->text().trimmed();
        s.link = m_link->text().trimmed();
        QString why;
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
            s.groups = m_groups->text().split(u';', Qt::SkipEmptyParts);
            for (QString& g : s.groups)
                g = g.trimmed();
            s.groups.removeAll(QString());
            for (const QString& pair : m_labels->text().split(u';', Qt::SkipEmptyParts)) {
                const qsizetype eq = pair.indexOf(u'=');
                if (eq <= 0) {
                    why = QStringLiteral("label '%1' is not key=value").arg(pair.trimmed());
                    break;
                }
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

} // namespace

void SetSignResolver(SignResolver resolver) {
    Resolver() = std::move(resolver);
}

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

void ShowSignInCaption(CKalvorDlg& window, const QString& name) {
    if (!window.property(kCaptionProperty).isValid())
        window.setProperty(kCaptionProperty, window.windowTitle());
    window.setWindowTitle(
        QStringLiteral("%1 - %2").arg(window.property(kCaptionProperty).toString(), name));
}

void OpenSignsDialog(CKalvorDlg& window) {
    CSignsDlg signs(window, SignBookPath());
    signs.exec();
}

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
    auto* import = new QPushButton(QStringLiteral("&Import CSV..."), this);
    import->setObjectName(QStringLiteral("signImport"));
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

void CSignsDlg::Refill(int select) {
    m_list->clear();
    for (const Sign& s : m_signs)
        m_list->addItem(ListText(s));
    m_list->setCurrentRow(m_signs.isEmpty() ? -1 : std::clamp(select, 0, int(m_signs.size()) - 1));
    for (QPushButton* b : m_needSign)
        b->setEnabled(m_list->currentRow() >= 0);
}

int CSignsDlg::Current() const {
    const int r = m_list->currentRow();
    return r >= 0 && r < m_signs.size() ? r : -1;
}

void CSignsDlg::Tell(const QString& text) {
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
}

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
    for (int n = 2;; ++n) {
        copy.name = QStringLiteral("%1 (%2)").arg(m_signs[i].name).arg(n);
        if (!FindSign(m_signs, copy.name))
            break;
    }
    if (!EditSign(copy, -1, QStringLiteral("Duplicate a sign")))
        return;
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
    Refill(i);
}

void CSignsDlg::Use() {
    const int i = Current();
    if (i < 0)
        return;
    QString why;
    if (!UseSign(m_window, m_signs[i], why)) {
        Tell(QStringLiteral("Sign '%1' cannot be used: %2").arg(m_signs[i].name, why));
        return;
    }
    accept();
}

bool CSignsDlg::ImportCsv(const QString& path) {
    const SmallFile file = ReadSmallFile(path, kMaxCsvBytes);
    QString why = file.why;
    std::optional<QList<Sign>> signs;
    if (file.Ok())
        signs = SignsFromCsv(file.data, why);
    else if (file.status == SmallFile::Status::Missing)
        why = QStringLiteral("it does not exist");
    if (!signs) {
        Tell(QStringLiteral("%1 could not be imported: %2").arg(path, why));
        return false;
    }
    // A sign of a name the book has is replaced by the imported one.
    int replaced = 0;
    for (const Sign& s : *signs) {
        const auto it = std::find_if(m_signs.begin(), m_signs.end(),
                                     [&](const Sign& o) { return o.name == s.name; });
        if (it != m_signs.end()) {
            *it = s;
            ++replaced;
        } else {
            m_signs << s;
        }
    }
    const int current = Current();
    const bool saved = Save();
    Refill(current);
    if (saved)
        Tell(QStringLiteral("%1 signs imported (%2 replaced).").arg(signs->size()).arg(replaced));
    return true;
}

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
