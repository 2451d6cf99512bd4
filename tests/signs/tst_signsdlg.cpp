// SPDX-License-Identifier: GPL-3.0-or-later

// The Signs dialog driven by the keyboard (add, edit, duplicate, remove, use), and kalvor
// --sign NAME: the form filled through its controls and the sign's name in the caption.

#include "ControlIds.h"
#include "FocusRing.h"
#include "IpAddressCtrl.h"
#include "KalvorDlg.h"
#include "SignOptions.h"
#include "SignsDlg.h"
#include "StartValues.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <QtTest>
#include <memory>

using namespace kalvor;

namespace {

template <typename T = QWidget> T* Ctl(const QWidget& w, int id) {
    return w.findChild<T*>(QStringLiteral("ctl%1").arg(id));
}

// A key as the operator presses it, to whatever has the focus.
// Through the focused window, as the platform hands keys in: shortcuts and mnemonics apply.
void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWindow* target = QGuiApplication::focusWindow();
    QVERIFY(target);
    QTest::keyClick(target, Qt::Key(key), mods);
}
void Type(const QString& text) {
    QWindow* target = QGuiApplication::focusWindow();
    QVERIFY(target);
    for (const QChar c : text)
        QTest::keyClick(target, c.toLatin1());
}

// Runs the steps in the sign editor once it is open and active, then presses Enter there.
// Looks for it every 50 ms, at most 200 times (the button opens it on the key's release).
void InEditor(std::function<void()> steps, bool& ran) {
    auto* poll = new QTimer;
    auto tries = std::make_shared<int>(0);
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, [poll, tries, steps = std::move(steps), &ran] {
        QWidget* editor = QApplication::activeModalWidget();
        if (!editor || editor->objectName() != QLatin1String("signEditDialog")) {
            if (++*tries > 200)
                poll->deleteLater();
            return;
        }
        poll->stop();
        poll->deleteLater();
        QVERIFY(QTest::qWaitForWindowActive(editor));
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("signName"));
        steps();
        ran = true;
        Key(Qt::Key_Return);
        if (editor->isVisible()) // a refused sign: leave rather than hang
            editor->close();
    });
    poll->start();
}

QString FocusName() {
    return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
}

// Tabs to the button of that name (at most a round of the dialog) and presses Space on it;
// the editor it opens, if any, gets the steps.
// Offscreen there is no window manager to give the focus back when the editor closes.
QWidget* g_dialog = nullptr;

void Press(const QString& button, std::function<void()> editorSteps = {}, bool* ran = nullptr) {
    if (!QGuiApplication::focusWindow() && g_dialog) {
        QApplication::setActiveWindow(g_dialog);
        QVERIFY(QTest::qWaitForWindowActive(g_dialog));
    }
    for (int i = 0; i < 20 && FocusName() != button; ++i)
        Key(Qt::Key_Tab);
    QCOMPARE(FocusName(), button);
    if (editorSteps)
        InEditor(std::move(editorSteps), *ran);
    Key(Qt::Key_Space);
}

} // namespace

class TstSignsDlg : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void addEditUseByKeyboard();
    void startSign();
    void startSignUnknownExits();
};

void TstSignsDlg::initTestCase() {
    // COM1 points at nothing: the window opens without a serial port.
    qputenv("KALVOR_COM1", "/nonexistent/kalvor-test-com1");
    SetSignResolver(
        [](const Sign& sign, QString& why) { return SignFormFromOptions(sign, {}, why); });
}

void TstSignsDlg::addEditUseByKeyboard() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kalvor/signs.json"));
    CKalvorDlg window;
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const QString caption = window.windowTitle();

    CSignsDlg signs(window, path);
    g_dialog = &signs;
    signs.show();
    QApplication::setActiveWindow(&signs);
    QVERIFY(QTest::qWaitForWindowActive(&signs));
    QCOMPARE(FocusName(), QStringLiteral("signsList"));
    auto* ring = signs.findChild<CFocusRing*>();
    QVERIFY(ring);
    QTRY_VERIFY_WITH_TIMEOUT(ring->Target() == QApplication::focusWidget() && ring->isVisible(),
                             5000);

    // Add: name, link and address typed, Enter.
    bool ran = false;
    Press(
        QStringLiteral("signAdd"),
        [] {
            Type(QStringLiteral("Bench A"));
            Key(Qt::Key_Tab);
            QCOMPARE(FocusName(), QStringLiteral("signLink"));
            Key(Qt::Key_A, Qt::ControlModifier);
            Type(QStringLiteral("udp:127.0.0.1:4001"));
            Key(Qt::Key_Tab);
            Type(QStringLiteral("66"));
            Key(Qt::Key_Tab); // attribute
            Key(Qt::Key_Tab); // message
            Type(QStringLiteral("QUAI 1"));
        },
        &ran);
    QVERIFY(ran);
    QCOMPARE(signs.Signs().size(), 1);
    QCOMPARE(signs.Signs()[0].address, std::optional<int>(66));
    QCOMPARE(LoadSignBook(path).signs, signs.Signs());

    // Edit: the address field changed; a refused value keeps the editor open with its reason.
    ran = false;
    Press(
        QStringLiteral("signEdit"),
        [] {
            Key(Qt::Key_Tab);
            Key(Qt::Key_Tab);
            QCOMPARE(FocusName(), QStringLiteral("signAddress"));
            Key(Qt::Key_A, Qt::ControlModifier);
            Type(QStringLiteral("200"));
            Key(Qt::Key_Return);
            auto* error =
                QApplication::activeModalWidget()->findChild<QLabel*>(QStringLiteral("signError"));
            QVERIFY(error->text().contains(QStringLiteral("48 to 127")));
            Key(Qt::Key_A, Qt::ControlModifier);
            Type(QStringLiteral("67"));
        },
        &ran);
    QVERIFY(ran);
    QCOMPARE(signs.Signs()[0].address, std::optional<int>(67));
    QCOMPARE(LoadSignBook(path).signs[0].address, std::optional<int>(67));

    // Duplicate (Enter takes the name offered), then remove the copy.
    ran = false;
    Press(
        QStringLiteral("signDuplicate"), [] {}, &ran);
    QVERIFY(ran);
    QCOMPARE(signs.Signs().size(), 2);
    QCOMPARE(signs.Signs()[1].name, QStringLiteral("Bench A (2)"));
    Press(QStringLiteral("signRemove"));
    QCOMPARE(signs.Signs().size(), 1);
    QCOMPARE(LoadSignBook(path).signs.size(), 1);

    // Use in this window: the form shows the sign, the caption names it, the dialog closes.
    QApplication::setActiveWindow(&signs);
    QVERIFY(QTest::qWaitForWindowActive(&signs));
    if (QApplication::focusWidget() != signs.findChild<QListWidget*>())
        signs.findChild<QListWidget*>()->setFocus();
    Key(Qt::Key_Up);
    QCOMPARE(signs.findChild<QListWidget*>()->currentRow(), 0);
    Press(QStringLiteral("signUse"));
    QTRY_VERIFY_WITH_TIMEOUT(!signs.isVisible(), 5000);
    QCOMPARE(Ctl<QLineEdit>(window, ctl::Address)->text(), QStringLiteral("67"));
    QCOMPARE(Ctl<QLineEdit>(window, ctl::Message)->text(), QStringLiteral("QUAI 1"));
    QCOMPARE(Ctl<QComboBox>(window, ctl::Mode)->currentIndex(), 1);
    QCOMPARE(Ctl<CIpAddressCtrl>(window, ctl::IpAddress)->address(), QStringLiteral("127.0.0.1"));
    QCOMPARE(Ctl<QLineEdit>(window, ctl::TargetPort)->text(), QStringLiteral("4001"));
    QCOMPARE(window.windowTitle(), caption + QStringLiteral(" - Bench A"));
    g_dialog = nullptr;
}

void TstSignsDlg::startSign() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("signs.json"));
    Sign sign;
    sign.name = QStringLiteral("Quai 3");
    sign.link = QStringLiteral("tcp:127.0.0.1:10001");
    sign.address = 90;
    sign.attribute = QStringLiteral("C");
    QString why;
    QVERIFY(SaveSignBook(path, {sign}, why));

    // As main() does with kalvor --sign "Quai 3" --delay 700.
    const auto form = StartSign(
        sign.name,
        {QStringLiteral("--sign"), sign.name, QStringLiteral("--delay"), QStringLiteral("700")},
        path, why);
    QVERIFY2(form, qPrintable(why));
    CKalvorDlg window;
    const QString caption = window.windowTitle();
    ApplyFormValues(window, form->values);
    ShowSignInCaption(window, sign.name);
    QCOMPARE(Ctl<QLineEdit>(window, ctl::Address)->text(), QStringLiteral("90"));
    QCOMPARE(Ctl<QComboBox>(window, ctl::Attribute)->currentText(), QStringLiteral("C"));
    QCOMPARE(Ctl<QComboBox>(window, ctl::Mode)->currentIndex(), 2);
    QCOMPARE(Ctl<QLineEdit>(window, ctl::TargetPort)->text(), QStringLiteral("10001"));
    QCOMPARE(Ctl<QLineEdit>(window, ctl::Delay)->text(), QStringLiteral("700"));
    QCOMPARE(window.windowTitle(), caption + QStringLiteral(" - Quai 3"));

    QVERIFY(!StartSign(QStringLiteral("Quai 4"), {}, path, why));
    QVERIFY2(why.contains(QStringLiteral("has no sign")), qPrintable(why));
}

void TstSignsDlg::startSignUnknownExits() {
#ifdef KALVOR_BIN
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("kalvor"));
    QFile book(dir.filePath(QStringLiteral("kalvor/signs.json")));
    QVERIFY(book.open(QIODevice::WriteOnly));
    book.write("{not json");
    book.close();
    QProcess kalvor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    kalvor.setProcessEnvironment(env);
    kalvor.start(QStringLiteral(KALVOR_BIN), {QStringLiteral("--sign"), QStringLiteral("A")});
    QVERIFY(kalvor.waitForFinished(30000));
    QCOMPARE(kalvor.exitCode(), 2);
    const QString err = QString::fromUtf8(kalvor.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("could not be read")), qPrintable(err));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("kalvor/signs.json.corrupt"))));
#else
    QSKIP("built without the window's program");
#endif
}

QTEST_MAIN(TstSignsDlg)
#include "tst_signsdlg.moc"
