// SPDX-License-Identifier: GPL-3.0-or-later

#include "LineTestDlg.h"

#include "DialogTemplate.h"
#include "FocusRing.h"
#include "LineReport.h"
#include "LineReportHtml.h"
#include "LineRowBoxes.h"
#include "LineTestJUnit.h"
#include "ReportFile.h"
#include "Resources.h"
#include "RunIdentity.h"
#include "RunResultsDlg.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kalvor {

namespace {

// These are the column indices of m_rows. kColumns is their count and sizes the table, so a new
// column belongs before it and also needs a header label in the constructor.
enum Column { kSign, kLink, kProgress, kGood, kBad, kP50, kVerdict, kColumns };
// The tests in their order in the choice.
enum TestChoice { kTestSend, kTestLoop, kTestXor, kTestCertify };

// A function-local static holds the services for the whole program, built on first use.
// SetLineTestServices replaces it, and Start reads it at each call. The constructor reads it only
// once, to disable the Certify item, so services set after a dialog opens reach Start but do not
// enable that item.
LineTestServices& Services() {
    static LineTestServices services;
    return services;
}

// NotRun breaks out of the switch, and so would any value outside the enum; both end at "Not run".
QString VerdictText(SignVerdict verdict) {
    switch (verdict) {
    case SignVerdict::Passed:
        return QStringLiteral("Passed");
    case SignVerdict::Failed:
        return QStringLiteral("Failed");
    case SignVerdict::LinkFailed:
        return QStringLiteral("No link");
    case SignVerdict::NotRun:
        break;
    }
    return QStringLiteral("Not run");
}

// Failed and LinkFailed share the fail colour. NotRun, and any other value, get the neutral one
// that CheckVerdictColor also uses for unknown verdicts.
QColor VerdictColor(SignVerdict verdict) {
    switch (verdict) {
    case SignVerdict::Passed:
        return QColor(0xc8, 0xf0, 0xc8);
    case SignVerdict::Failed:
    case SignVerdict::LinkFailed:
        return QColor(0xf8, 0xc8, 0xc8);
    case SignVerdict::NotRun:
        break;
    }
    return QColor(0xe8, 0xe8, 0xe8);
}

// Converts microseconds to milliseconds with one decimal: 2500 us gives "2.5 ms".
QString Milliseconds(std::chrono::microseconds time) {
    return QStringLiteral("%1 ms").arg(double(time.count()) / 1000.0, 0, 'f', 1);
}

} // namespace

void SetLineTestServices(LineTestServices services) {
    Services() = std::move(services);
}

// Only the targets and links services are required. An empty certify leaves the other three tests
// usable and refuses only Certify.
bool HaveLineTestServices() {
    return bool(Services().targets) && bool(Services().links);
}

// List row i is built from m_signs[i], and ChooseGroup, Start and the rest index m_signs by list
// row. The group names are gathered in the order they are first seen, each one once.
CLineTestDlg::CLineTestDlg(const QList<Sign>& signs, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_signs(signs) {
    setWindowTitle(QStringLiteral("Line test"));
    setObjectName(QStringLiteral("lineTestDialog"));

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("lineSigns"));
    m_list->setAccessibleName(QStringLiteral("Signs to test"));
    QStringList groups;
    for (const Sign& s : m_signs) {
        auto* item = new QListWidgetItem(s.name + QStringLiteral("  -  ") + s.link, m_list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        for (const QString& g : s.groups)
            if (!groups.contains(g))
                groups << g;
    }
    // With no signs, -1 leaves the list without a current row.
    m_list->setCurrentRow(m_signs.isEmpty() ? -1 : 0);

    m_group = new QComboBox(this);
    m_group->setObjectName(QStringLiteral("lineGroup"));
    m_group->addItem(QStringLiteral("(signs checked above)"));
    m_group->addItems(groups);
    // activated fires only on an operator's choice, and fires again when the same group is picked
    // twice. Index 0 is the placeholder and leaves the check marks alone; any other index
    // re-applies that group's membership.
    connect(m_group, &QComboBox::activated, this, [this](int index) {
        if (index > 0)
            ChooseGroup(m_group->itemText(index));
    });
    m_test = new QComboBox(this);
    m_test->setObjectName(QStringLiteral("lineTest"));
    m_test->addItems({QStringLiteral("Send"), QStringLiteral("Loop"), QStringLiteral("XOR test"),
                      QStringLiteral("Certify")});
    // The item is disabled through the combo's standard item model. The qobject_cast skips this if
    // the model is of another kind, and Start refuses Certify without services in any case.
    if (!Services().certify)
        if (auto* model = qobject_cast<QStandardItemModel*>(m_test->model())) {
            QStandardItem* item = model->item(kTestCertify);
            item->setEnabled(false);
            item->setToolTip(QStringLiteral("Certifying is not available in this program."));
        }
    // The TestChoice values must stay in the same order as the items added above, since they are
    // compared with currentIndex.
    m_test->setCurrentIndex(kTestLoop);
    const auto spin = [this](const char* name, int min, int max, int value) {
        auto* box = new QSpinBox(this);
        box->setObjectName(QLatin1String(name));
        box->setRange(min, max);
        box->setValue(value);
        return box;
    };
    // Frames run from 0 to 1,000,000 (default 10), seconds from 0 to 86,400 (default 0) and delay
    // from 0 to 60,000 ms (default 500). A 0 in frames or seconds shows as "no limit", and Start
    // then leaves that limit unset.
    m_frames = spin("lineFrames", 0, 1'000'000, 10);
    m_frames->setSpecialValueText(QStringLiteral("no limit"));
    m_seconds = spin("lineSeconds", 0, 86'400, 0);
    m_seconds->setSpecialValueText(QStringLiteral("no limit"));
    m_delay = spin("lineDelay", 0, 60'000, 500);
    // The frames and seconds are the loop's; a certification paces its frames itself.
    const auto loopOnly = [this] {
        const bool loop = m_test->currentIndex() == kTestLoop;
        m_frames->setEnabled(loop);
        m_seconds->setEnabled(loop);
        m_delay->setEnabled(m_test->currentIndex() != kTestCertify);
    };
    connect(m_test, &QComboBox::currentIndexChanged, this, loopOnly);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Group:"), m_group);
    form->addRow(QStringLiteral("&Test:"), m_test);
    form->addRow(QStringLiteral("&Frames (loop):"), m_frames);
    form->addRow(QStringLiteral("Se&conds (loop):"), m_seconds);
    form->addRow(QStringLiteral("&Delay (ms):"), m_delay);

    m_start = new QPushButton(QStringLiteral("&Start"), this);
    m_start->setObjectName(QStringLiteral("lineStart"));
    // Start is the default button, so Enter in the form starts a run. The other buttons turn
    // autoDefault off so focusing them does not take Enter. Enter on the rows table is filtered
    // separately.
    m_start->setDefault(true);
    m_stop = new QPushButton(QStringLiteral("St&op"), this);
    m_stop->setObjectName(QStringLiteral("lineStop"));
    m_stop->setAutoDefault(false);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("lineClose"));
    close->setAutoDefault(false);
    connect(m_start, &QPushButton::clicked, this, &CLineTestDlg::Start);
    connect(m_stop, &QPushButton::clicked, this, &CLineTestDlg::Stop);
    // Close goes through the overridden reject, as Esc does, so closing during a run stops it
    // first rather than leaving signs mid-exchange.
    connect(close, &QPushButton::clicked, this, &CLineTestDlg::reject);
    m_export = new QPushButton(QStringLiteral("&Export..."), this);
    m_export->setObjectName(QStringLiteral("lineExport"));
    m_export->setAutoDefault(false);
    m_export->setEnabled(false);
    connect(m_export, &QPushButton::clicked, this, &CLineTestDlg::Export);

    // The table starts empty. Start gives it one row per chosen sign, and a row index equals the
    // sign's index in the run, with m_rowSign mapping it back to m_signs.
    m_rows = new QTableWidget(0, kColumns, this);
    m_rows->setObjectName(QStringLiteral("lineRows"));
    m_rows->setAccessibleName(QStringLiteral("Signs under test"));
    m_rows->setHorizontalHeaderLabels({QStringLiteral("Sign"), QStringLiteral("Link"),
                                       QStringLiteral("Progress"), QStringLiteral("Good"),
                                       QStringLiteral("Bad"), QStringLiteral("Answer p50"),
                                       QStringLiteral("Verdict")});
    m_rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_rows->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_rows->verticalHeader()->hide();
    m_rows->horizontalHeader()->setStretchLastSection(true);
    m_rows->installEventFilter(this);
    connect(m_rows, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { OpenRow(row); });

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lineStatus"));
    m_status->setWordWrap(true);

    auto* top = new QHBoxLayout;
    top->addWidget(m_list, 1);
    top->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_status, 1);
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    buttons->addWidget(m_export);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_rows, 1);
    layout->addLayout(buttons);
    // Before any run, m_run is null, so ShowIdle keeps Export disabled.
    ShowIdle(true);
    loopOnly();
    m_list->setFocus();
    new CFocusRing(this);
    resize(760, 520);
}

// The body runs before the members are destroyed, so the run windows go before m_signRuns, whose
// runs they display. Left to QWidget's own cleanup of children, they would outlive those runs.
CLineTestDlg::~CLineTestDlg() {
    CloseRunWindows(); // they show runs kept here
}

// Only direct children of type CRunResultsDlg are closed; the result and checks boxes are plain
// QDialogs and stay. findChildren returns a list copy, so deleting while looping over it is sound.
void CLineTestDlg::CloseRunWindows() {
    for (CRunResultsDlg* window :
         findChildren<CRunResultsDlg*>(QString(), Qt::FindDirectChildrenOnly))
        delete window;
}

// m_run is kept after a run ends, so it is null only before the first Start.
bool CLineTestDlg::IsRunning() const {
    return m_run && m_run->IsRunning();
}

// Every sign outside the group is unchecked, so choosing a group replaces the checked set rather
// than adding to it.
void CLineTestDlg::ChooseGroup(const QString& group) {
    for (int i = 0; i < m_list->count(); ++i)
        m_list->item(i)->setCheckState(m_signs[i].groups.contains(group) ? Qt::Checked
                                                                         : Qt::Unchecked);
}

// With m_closeWhenDone set, OnFinished closes the dialog once the run reports finished. Until then
// the dialog stays open.
void CLineTestDlg::reject() {
    // Never leaves a sign in the middle of an exchange: it stops them all, then closes.
    if (IsRunning()) {
        m_closeWhenDone = true;
        Stop();
        return;
    }
    QDialog::reject();
}

// All enabling is decided here. Export needs idle and a kept run. Delay is off for Certify, and
// frames and seconds are on only for Loop.
void CLineTestDlg::ShowIdle(bool idle) {
    m_start->setEnabled(idle);
    m_stop->setEnabled(!idle);
    m_list->setEnabled(idle);
    m_group->setEnabled(idle);
    m_test->setEnabled(idle);
    m_delay->setEnabled(idle && m_test->currentIndex() != kTestCertify);
    m_export->setEnabled(idle && m_run);
    const bool loop = m_test->currentIndex() == kTestLoop;
    m_frames->setEnabled(idle && loop);
    m_seconds->setEnabled(idle && loop);
}

// Cells are created on first use and reused afterwards. A reused item keeps its background, which
// is why Start empties the table before refilling it.
void CLineTestDlg::SetCell(int row, int column, const QString& text) {
    QTableWidgetItem* item = m_rows->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        m_rows->setItem(row, column, item);
    }
    item->setText(text);
}

// The order is: collect the checked signs, refuse an empty choice, require the services, let
// targets build the links (it may refuse with a reason in why), check Certify, and only then reset
// the state and run.
void CLineTestDlg::Start() {
    if (IsRunning())
        return;
    QList<Sign> chosen;
    // rowSign[r] is the m_signs index of the run's r-th sign. With four signs and signs 1 and 3
    // checked, rowSign is {1, 3} and table row 0 shows sign 1.
    std::vector<int> rowSign;
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->checkState() == Qt::Checked) {
            chosen << m_signs[i];
            rowSign.push_back(i);
        }
    if (chosen.isEmpty()) {
        m_status->setText(QStringLiteral("Check the signs to test, or choose a group."));
        return;
    }
    if (!HaveLineTestServices()) {
        m_status->setText(QStringLiteral("The line test is not available in this program."));
        return;
    }
    FormValues base;
    // Only the delay is filled into the base form; everything else in it stays at its defaults.
    base.delayText = std::to_string(m_delay->value());
    QString why;
    auto targets = Services().targets(chosen, base, why);
    if (!targets) {
        m_status->setText(why);
        return;
    }
    // A list index other than Send, XOR test or Certify maps to Loop.
    const int choice = m_test->currentIndex();
    if (choice == kTestCertify && !Services().certify) {
        m_status->setText(QStringLiteral("Certifying is not available in this program."));
        return;
    }
    LineTestSpec spec;
    spec.test = choice == kTestSend      ? LineTest::Send
                : choice == kTestXor     ? LineTest::XorTest
                : choice == kTestCertify ? LineTest::Battery
                                         : LineTest::Loop;
    if (spec.test == LineTest::Battery)
        spec.battery = Services().certify;
    // Frame and time limits apply only to Loop. A spin at 0 leaves the optional unset, which
    // matches the "no limit" it shows.
    if (spec.test == LineTest::Loop) {
        if (m_frames->value() > 0)
            spec.count = m_frames->value();
        if (m_seconds->value() > 0)
            spec.time = std::chrono::seconds(m_seconds->value());
    }
    spec.minimumPeriod = CTestRun::kMinRunPeriod;
    // m_testName drives Certifying, the XOR flag in OnStarted, the export title and the JUnit
    // report.
    m_testName = spec.test == LineTest::Send      ? QStringLiteral("send")
                 : spec.test == LineTest::XorTest ? QStringLiteral("xor-test")
                 : spec.test == LineTest::Battery ? QStringLiteral("certify")
                                                  : QStringLiteral("loop");
    m_startedAt = QDateTime::currentDateTime();
    m_rowSign = rowSign;
    m_ended.assign(rowSign.size(), false);
    // Old run windows must close before m_signRuns is cleared, because they read those runs. Each
    // chosen sign then gets a fresh, empty CSessionRuns and an empty list of checks.
    CloseRunWindows();
    m_signRuns.clear();
    m_checks.assign(rowSign.size(), {});
    for (std::size_t i = 0; i < rowSign.size(); ++i)
        m_signRuns.push_back(std::make_unique<CSessionRuns>());
    // Setting the row count to 0 first drops the old items, so SetCell builds new ones without the
    // previous run's verdict colours.
    m_rows->setRowCount(0);
    m_rows->setRowCount(int(chosen.size()));
    for (int r = 0; r < int(chosen.size()); ++r) {
        SetCell(r, kSign, chosen[r].name);
        SetCell(r, kLink, chosen[r].link);
        SetCell(r, kProgress, QStringLiteral("waiting"));
        for (int c : {kGood, kBad})
            SetCell(r, c, QStringLiteral("0"));
        SetCell(r, kP50, {});
        SetCell(r, kVerdict, {});
    }
    // Replacing m_run destroys the previous CLineRun, which also drops its connections to this
    // dialog.
    m_run = std::make_unique<CLineRun>(std::move(*targets), spec, Services().links);
    m_export->setEnabled(false);
    // Each signal's sign index is the position in the run's targets, which is the same as the
    // table row.
    connect(m_run.get(), &CLineRun::signStarted, this, &CLineTestDlg::OnStarted);
    connect(m_run.get(), &CLineRun::signFrame, this, &CLineTestDlg::OnFrame);
    connect(m_run.get(), &CLineRun::signCheck, this, &CLineTestDlg::OnCheck);
    connect(m_run.get(), &CLineRun::signEnded, this, &CLineTestDlg::OnEnded);
    connect(m_run.get(), &CLineRun::finished, this, &CLineTestDlg::OnFinished);
    ShowIdle(false);
    m_status->setText(
        QStringLiteral("Testing %1 signs on %2 lines...").arg(chosen.size()).arg(m_run->Lines()));
    m_stop->setFocus();
    // The run starts only after every connection is made, so its first signals reach the slots.
    m_run->Start();
}

// This only asks the run to stop. The controls come back when finished arrives, through
// OnFinished.
void CLineTestDlg::Stop() {
    if (!IsRunning())
        return;
    m_run->Stop();
    m_status->setText(QStringLiteral("Stopping after the exchanges in progress..."));
}

// Certifying tests the name set at Start, so it stays true after the run ends, and until the next
// Start rows keep opening the checks box.
bool CLineTestDlg::Certifying() const {
    return m_testName == QLatin1String("certify");
}

// "5 / 15": the checks run of those a certification runs.
QString CLineTestDlg::CertifyProgress(int done) const {
    // With no known total (0 or less), only the count of checks run is shown.
    const int total = Services().certifyChecks;
    return total > 0 ? QStringLiteral("%1 / %2").arg(done).arg(total) : QString::number(done);
}

// A certification gets no run record, because it shows checks rather than frames. Other tests
// start a new run in the sign's CSessionRuns, labelled with "sign" first and then each label of
// the sign.
void CLineTestDlg::OnStarted(int sign) {
    if (Certifying()) { // no frames of its own to show: its checks instead
        SetCell(sign, kProgress, CertifyProgress(0));
        SetCell(sign, kVerdict, QStringLiteral("Running"));
        return;
    }
    if (m_run && std::size_t(sign) < m_signRuns.size() &&
        std::size_t(sign) < m_run->Targets().size()) {
        const int delayMs = m_delay->value();
        // The delay spin is disabled during a run, so this reads the value Start used.
        CRunResults& run = m_signRuns[std::size_t(sign)]->StartRun(
            m_testName == QLatin1String("xor-test"), delayMs, std::chrono::system_clock::now());
        RunIdentity identity =
            IdentityOf(m_run->Targets()[std::size_t(sign)].form, delayMs,
                       res::String(res::IDS_VERSION).toStdString(), std::string());
        const Sign& book = m_signs[m_rowSign[std::size_t(sign)]];
        identity.labels.emplace_back("sign", book.name.toStdString());
        for (auto it = book.labels.cbegin(); it != book.labels.cend(); ++it)
            identity.labels.emplace_back(it.key().toStdString(), it.value().toStdString());
        run.SetIdentity(std::move(identity));
    }
    SetCell(sign, kProgress, QStringLiteral("0"));
    SetCell(sign, kVerdict, QStringLiteral("Running"));
}

void CLineTestDlg::OnFrame(int sign, const SignFrame& frame) {
    // A frame is recorded only if OnStarted opened a run for this sign. Under Certify none is
    // opened, so frames are not kept.
    if (std::size_t(sign) < m_signRuns.size() && m_signRuns[std::size_t(sign)]->Count() > 0)
        m_signRuns[std::size_t(sign)]->Newest().Add(frame.record);
    // The progress shows the total when one is known. For example, a Loop (index 1) limited to 10
    // frames reads "3 / 10" after three sends, and an XOR step shows the count against
    // kXorTestFrames.
    QString progress = QString::number(frame.counters.Send);
    if (m_run) {
        if (m_run->Targets().size() > std::size_t(sign) && frame.xorStep >= 0)
            progress += QStringLiteral(" / %1").arg(CTestRun::kXorTestFrames);
        else if (m_test->currentIndex() == 1 && m_frames->value() > 0)
            progress += QStringLiteral(" / %1").arg(m_frames->value());
    }
    SetCell(sign, kProgress, progress);
    SetCell(sign, kGood, QString::number(frame.counters.Good));
    SetCell(sign, kBad, QString::number(frame.counters.Bad));
}

// The counts are recomputed over every check received so far. A skipped check is not counted as
// run, and info counts as good: pass, info, fail and skipped give 3 run, 2 good and 1 bad.
void CLineTestDlg::OnCheck(int sign, const SignCheck& check) {
    if (std::size_t(sign) >= m_checks.size())
        return;
    std::vector<SignCheck>& checks = m_checks[std::size_t(sign)];
    checks.push_back(check);
    int ran = 0, good = 0, bad = 0;
    for (const SignCheck& c : checks) {
        ran += c.verdict != "skipped";
        good += c.verdict == "pass" || c.verdict == "info";
        bad += c.verdict == "fail";
    }
    SetCell(sign, kProgress, CertifyProgress(ran));
    SetCell(sign, kGood, QString::number(good));
    SetCell(sign, kBad, QString::number(bad));
}

// The sign is marked ended, which OpenRow and the boxes read. Its newest run record is closed, and
// the final counters replace the live ones.
void CLineTestDlg::OnEnded(int sign, const SignResult& result) {
    if (std::size_t(sign) < m_ended.size())
        m_ended[std::size_t(sign)] = true;
    if (std::size_t(sign) < m_signRuns.size() && m_signRuns[std::size_t(sign)]->Count() > 0)
        m_signRuns[std::size_t(sign)]->Newest().End(result.completed,
                                                    std::chrono::system_clock::now());
    SetCell(sign, kGood, QString::number(result.counters.Good));
    SetCell(sign, kBad, QString::number(result.counters.Bad));
    SetCell(sign, kP50, result.answerP50 ? Milliseconds(*result.answerP50) : QString());
    QString verdict = VerdictText(result.verdict);
    // A link error takes the place of the "stopped" note. That note is added only for a
    // certification that was stopped after it had run.
    if (!result.linkError.empty())
        verdict += QStringLiteral(": ") + QString::fromStdString(result.linkError);
    else if (Certifying() && result.stopped && result.verdict != SignVerdict::NotRun)
        verdict += QStringLiteral(": stopped before its end");
    SetCell(sign, kVerdict, verdict);
    // The result's check list replaces the one built from signals, and the progress shows the
    // run's own count of checks.
    if (Certifying()) {
        if (std::size_t(sign) < m_checks.size())
            m_checks[std::size_t(sign)] = result.checks; // the whole run, skipped checks too
        SetCell(sign, kProgress, CertifyProgress(int(result.counters.Send)));
    }
    // The verdict cell exists because Start filled it. It is coloured only here, at the end.
    if (QTableWidgetItem* item = m_rows->item(sign, kVerdict))
        item->setBackground(VerdictColor(result.verdict));
    if (result.verdict == SignVerdict::NotRun)
        SetCell(sign, kProgress, QStringLiteral("-"));
}

// Verdicts are counted in an array indexed by their enum value, one slot for each of the four.
// Calling QDialog::reject directly closes the dialog when a close was asked for during the run.
void CLineTestDlg::OnFinished() {
    int counts[4] = {};
    for (const SignResult& r : m_run->Results())
        ++counts[int(r.verdict)];
    m_status->setText(QStringLiteral("Done: %1 passed, %2 failed, %3 without a link, %4 not run.")
                          .arg(counts[int(SignVerdict::Passed)])
                          .arg(counts[int(SignVerdict::Failed)])
                          .arg(counts[int(SignVerdict::LinkFailed)])
                          .arg(counts[int(SignVerdict::NotRun)]));
    ShowIdle(true);
    m_start->setFocus();
    if (m_closeWhenDone)
        QDialog::reject();
}

// Returning true consumes Enter, so it opens the current row instead of pressing Start. Other
// keys, and Enter with no current row, go on as usual.
bool CLineTestDlg::eventFilter(QObject* watched, QEvent* event) {
    // Enter on a row opens its sign, and never reaches the default button.
    if (watched == m_rows && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_rows->currentRow() >= 0) {
            OpenRow(m_rows->currentRow());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// One of three windows opens: the checks box under Certify, the result box for a sign with no run
// record or one that ended without sending, and otherwise the run results of all the sign's runs.
// That last window is a direct child, so CloseRunWindows finds it.
void CLineTestDlg::OpenRow(int row) {
    if (!m_run || row < 0 || std::size_t(row) >= m_rowSign.size() ||
        std::size_t(row) >= m_signRuns.size())
        return;
    if (Certifying()) {
        OpenChecksBox(row);
        return;
    }
    const CSessionRuns& runs = *m_signRuns[std::size_t(row)];
    // A sign that sent nothing (not run, no link): what is known of it, in a box.
    const bool sentNothing =
        m_ended[std::size_t(row)] && m_run->Results()[std::size_t(row)].counters.Send == 0;
    if (runs.Count() == 0 || sentNothing) {
        OpenResultBox(row);
        return;
    }
    auto* window = new CRunResultsDlg(runs, this);
    window->setObjectName(QStringLiteral("lineSignRun"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(
        QStringLiteral("Kalvor - Run results - %1").arg(m_signs[m_rowSign[std::size_t(row)]].name));
    new CFocusRing(window);
    window->show();
}

// A sign still running is described from its table cells; an ended one from its result's counters.
// The answers are listed as "kind count", joined by commas.
void CLineTestDlg::OpenResultBox(int row) {
    if (!m_run || row < 0 || std::size_t(row) >= m_rowSign.size() ||
        std::size_t(row) >= m_run->Results().size())
        return;
    const Sign& sign = m_signs[m_rowSign[std::size_t(row)]];
    const SignResult& r = m_run->Results()[std::size_t(row)];
    QStringList lines;
    lines << sign.name << QStringLiteral("Link: %1").arg(sign.link);
    if (std::size_t(row) < m_ended.size() && !m_ended[std::size_t(row)]) {
        // Not ended yet: what its row shows so far.
        lines << QStringLiteral("Verdict: (running)");
        const auto cell = [this, row](int column) {
            const QTableWidgetItem* item = m_rows->item(row, column);
            return item ? item->text() : QString();
        };
        lines << QStringLiteral("Frames: %1, Good: %2, Bad: %3")
                     .arg(cell(kProgress), cell(kGood), cell(kBad));
    } else {
        lines << QStringLiteral("Verdict: %1").arg(VerdictText(r.verdict));
        lines << QStringLiteral("Frames: %1, Good: %2, Bad: %3")
                     .arg(r.counters.Send)
                     .arg(r.counters.Good)
                     .arg(r.counters.Bad);
    }
    if (r.answerP50)
        lines << QStringLiteral("Answer p50: %1").arg(Milliseconds(*r.answerP50));
    QStringList answers;
    for (const auto& [kind, count] : r.answers)
        answers
            << QStringLiteral("%1 %2").arg(QString::fromStdString(AnswerKindName(kind))).arg(count);
    if (!answers.isEmpty())
        lines << QStringLiteral("Answers: %1").arg(answers.join(QStringLiteral(", ")));
    if (!r.linkError.empty())
        lines << QStringLiteral("Link error: %1").arg(QString::fromStdString(r.linkError));

    OpenLineResult(this, sign.name, lines);
}

// The head repeats what the row shows, so the verdict carries any link error or stop note. The
// answer p50 and the last box are added only once the sign has ended.
void CLineTestDlg::OpenChecksBox(int row) {
    if (!m_run || row < 0 || std::size_t(row) >= m_rowSign.size() ||
        std::size_t(row) >= m_checks.size() || std::size_t(row) >= m_run->Results().size())
        return;
    const Sign& sign = m_signs[m_rowSign[std::size_t(row)]];
    const SignResult& r = m_run->Results()[std::size_t(row)];
    const bool ended = std::size_t(row) < m_ended.size() && m_ended[std::size_t(row)];
    const auto cell = [this, row](int column) {
        const QTableWidgetItem* item = m_rows->item(row, column);
        return item ? item->text() : QString();
    };
    QStringList head;
    head << sign.name << QStringLiteral("Link: %1").arg(sign.link);
    head << QStringLiteral("Verdict: %1").arg(ended ? cell(kVerdict) : QStringLiteral("(running)"));
    head << QStringLiteral("Checks: %1, passed: %2, failed: %3")
                .arg(cell(kProgress), cell(kGood), cell(kBad));
    if (ended && r.answerP50)
        head << QStringLiteral("Answer p50: %1").arg(Milliseconds(*r.answerP50));
    if (ended && !r.lastBox.empty())
        head << QString::fromStdString(r.lastBox);
    OpenLineChecks(this, sign.name, head, m_checks[std::size_t(row)]);
}

// The default file name comes from the run's start time. A name without .html, .xml or .csv takes
// the suffix of the chosen filter: "report" with the JUnit filter becomes "report.xml", and
// "a.txt" with the CSV filter becomes "a.txt.csv".
void CLineTestDlg::Export() {
    const QStringList kinds = {QStringLiteral("HTML page (*.html)"),
                               QStringLiteral("JUnit XML (*.xml)"), QStringLiteral("CSV (*.csv)")};
    QString kind = kinds.front();
    QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export the line test"),
        QStringLiteral("line-test-%1.html")
            .arg(m_startedAt.toString(QStringLiteral("yyyyMMdd-HHmmss"))),
        kinds.join(QStringLiteral(";;")), &kind);
    if (path.isEmpty())
        return;
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1String("html") && suffix != QLatin1String("xml") &&
        suffix != QLatin1String("csv"))
        path += kind == kinds[1]   ? QStringLiteral(".xml")
                : kind == kinds[2] ? QStringLiteral(".csv")
                                   : QStringLiteral(".html");
    QString error;
    if (ExportTo(path, error))
        m_status->setText(QStringLiteral("Report written to %1.").arg(path));
    else
        QMessageBox::warning(this, windowTitle(), error);
}

// This refuses before the first run and while one is going. It builds one report row per sign, in
// run order, with the sign's labels, and picks the format from the suffix regardless of case. The
// file is written by Prepare and then Write, stopping at the first failure with its error.
bool CLineTestDlg::ExportTo(const QString& path, QString& error) {
    if (!m_run || IsRunning()) {
        error = QStringLiteral("No line test has ended yet.");
        return false;
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    const std::vector<SignResult>& results = m_run->Results();
    const QString title =
        QStringLiteral("kalvor line test %1 on %2 signs").arg(m_testName).arg(results.size());
    std::vector<LineReportRow> rows;
    // The loop stops at the shorter of the results and m_rowSign, so a mismatch cannot index past
    // either.
    for (std::size_t i = 0; i < results.size() && i < m_rowSign.size(); ++i) {
        const Sign& sign = m_signs[m_rowSign[i]];
        std::vector<std::pair<QString, QString>> labels;
        for (auto it = sign.labels.cbegin(); it != sign.labels.cend(); ++it)
            labels.emplace_back(it.key(), it.value());
        rows.push_back(LineRowOf(sign.name, sign.link, results[i], labels));
    }
    QByteArray bytes;
    if (suffix == QLatin1String("html")) {
        bytes = LineReportHtml(title, rows);
    } else if (suffix == QLatin1String("csv")) {
        bytes = LineReportCsv(rows);
    } else if (suffix == QLatin1String("xml")) {
        if (!LineTestJUnit(title, m_testName, m_startedAt, rows, results, bytes)) {
            error = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
    } else {
        error = QStringLiteral("%1: the name ends in neither .html, .xml nor .csv").arg(path);
        return false;
    }
    CReportFile file(path);
    return file.Prepare(bytes, error) && file.Write(bytes, error);
}

} // namespace kalvor
