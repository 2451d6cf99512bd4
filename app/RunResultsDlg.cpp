// SPDX-License-Identifier: GPL-3.0-or-later

#include "RunResultsDlg.h"

#include "SaveFile.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kalvor {

namespace {

constexpr int kMargin = 10;
// 16 columns by 8 rows give 128 cells, one for each checksum from 0x00 to 0x7F.
constexpr int kGridColumns = 16;
constexpr int kGridRows = 8;
constexpr int kCellHeight = 24;
constexpr int kHistogramHeight = 130;
constexpr int kStripHeight = 44;
constexpr int kHistogramBins = 48;
// The identity and verdict (2), the three columns (10), the link failures by reason (4).
constexpr int kIdentityLines = 2;
constexpr int kColumnLines = 10;
constexpr int kReasonLines = 4;
// Sixteen lines are kept for the text whatever the run has to show, so the panes below it do not
// move as lines come and go.
constexpr int kTextLines = kIdentityLines + kColumnLines + kReasonLines;

const QColor kBackground(Qt::white);
const QColor kInk(Qt::black);
const QColor kFrame(150, 150, 150);
// The colour of a checksum not yet sent and of a strip slot with no frame.
const QColor kEmpty(226, 226, 226);

// The time is cut to whole milliseconds since the epoch and shown in local time to the second.
QString FormatTime(SystemTime at) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Seconds get two decimals under a minute, one decimal zero-padded to two digits past it, and none
// past an hour: 3.5 s gives "3.50 s", 62.5 s gives "1 min 02.5 s", 3725.4 s gives "1 h 02 min 05
// s".
QString FormatDuration(std::chrono::microseconds duration) {
    const double seconds = double(duration.count()) / 1e6;
    const auto whole = std::int64_t(seconds);
    if (whole >= 3600)
        return QStringLiteral("%1 h %2 min %3 s")
            .arg(whole / 3600)
            .arg((whole / 60) % 60, 2, 10, QLatin1Char('0'))
            .arg(whole % 60, 2, 10, QLatin1Char('0'));
    if (whole >= 60)
        return QStringLiteral("%1 min %2 s")
            .arg(whole / 60)
            .arg(seconds - double(whole / 60 * 60), 4, 'f', 1, QLatin1Char('0'));
    return QStringLiteral("%1 s").arg(seconds, 0, 'f', 2);
}

QString FormatMicros(std::int64_t us) {
    if (us < 1000)
        return QStringLiteral("%1 \u00B5s").arg(us);
    if (us < 1'000'000)
        return QStringLiteral("%1 ms").arg(double(us) / 1e3, 0, 'f', 2);
    return QStringLiteral("%1 s").arg(double(us) / 1e6, 0, 'f', 3);
}

QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// "udp 127.0.0.1:4001, address 48, attribute 0, message "TEST", Use XOR on, Wait an ACK on"
// and "Kalvor 1.2 on host, labels: ... - verdict: failed".
QStringList IdentityLines(const CRunResults& r) {
    // Each arg call fills the lowest placeholders left: link and target take %1 and %2, the
    // address %3, then attribute, message and the two switches %4 to %7.
    const RunIdentity& id = r.Identity();
    QString first = QStringLiteral("%1 %2, address %3, attribute %4, message \"%5\", Use XOR %6, "
                                   "Wait an ACK %7")
                        .arg(Utf8(id.link), Utf8(id.target))
                        .arg(id.address)
                        .arg(Utf8(id.attribute), Utf8(id.message),
                             id.useXor ? QStringLiteral("on") : QStringLiteral("off"),
                             id.waitAck ? QStringLiteral("on") : QStringLiteral("off"));
    // The parity is added only when the identity has one.
    if (!id.parity.empty())
        first += QStringLiteral(", ") + Utf8(id.parity);
    QString second = QStringLiteral("Kalvor %1 on %2").arg(Utf8(id.version), Utf8(id.host));
    QStringList labels;
    for (const auto& [key, value] : id.labels)
        labels << Utf8(key) + u'=' + Utf8(value);
    // Labels, when there are any, follow the host as key=value pairs.
    if (!labels.isEmpty())
        second += QStringLiteral(", ") + labels.join(QStringLiteral(", "));
    second += QStringLiteral(" - verdict: ") + Utf8(r.Verdict());
    return {first, second};
}

// "ACK 120, NAK 3, nothing 2": the kinds of answer the run met.
QStringList AnswerKindLines(const CRunResults& r) {
    // The heading is always first and kinds with no answer are left out, so the list has at least
    // two lines, the second "none yet" when no kind has any.
    QStringList lines{QStringLiteral("Answers by kind")};
    for (int k = 0; k < kAnswerKindCount; ++k) {
        const int n = r.AnswerCount(AnswerKind(k));
        if (n > 0)
            lines << QStringLiteral("%1: %2").arg(Utf8(AnswerKindName(AnswerKind(k)))).arg(n);
    }
    if (lines.size() == 1)
        lines << QStringLiteral("none yet");
    return lines;
}

QStringList ReasonLines(const CRunResults& r) {
    QStringList lines;
    const auto& reasons = r.LinkFailureReasons();
    // A run without link failures gets no heading either, and nothing is drawn in that band.
    if (reasons.empty())
        return lines;
    lines << QStringLiteral("Link failures by reason");
    for (const LinkFailureReason& reason : reasons) {
        // The heading counts towards kReasonLines, so at most three reasons are listed; a fourth
        // one marks the third line with "(and more)" and ends the list.
        if (lines.size() == kReasonLines) {
            lines.back() += QStringLiteral(" (and more)");
            break;
        }
        // simplified() folds newlines and runs of spaces, so a reason stays on its one line.
        QString text = Utf8(reason.reason).simplified();
        lines << QStringLiteral("%1 x, first %2, last %3: %4")
                     .arg(reason.count)
                     .arg(FormatTime(reason.first), FormatTime(reason.last), text);
    }
    return lines;
}

// A run started as a XOR test shows the grid and a loop run the strip; either also shows the other
// pane once it has frames of that kind, so at least one of the two is always shown.
bool ShowsGrid(const CRunResults& results) {
    return results.StartedAsXorTest() || results.HasXorFrames();
}

bool ShowsStrip(const CRunResults& results) {
    return !results.StartedAsXorTest() || results.HasLoopFrames();
}

// Items go left to right on one line: a square lineHeight - 6 wide and 3 px below the top, 4 px,
// its text, then a 16 px gap before the next item.
void DrawLegend(QPainter& painter, QPoint at, int lineHeight,
                std::initializer_list<std::pair<QColor, QString>> items) {
    const QFontMetrics metrics = painter.fontMetrics();
    int x = at.x();
    const int box = lineHeight - 6;
    for (const auto& [color, text] : items) {
        const QRect square(x, at.y() + 3, box, box);
        painter.fillRect(square, color);
        painter.setPen(kFrame);
        painter.drawRect(square.adjusted(0, 0, -1, -1));
        painter.setPen(kInk);
        x += box + 4;
        painter.drawText(QRect(x, at.y(), metrics.horizontalAdvance(text) + 2, lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, text);
        x += metrics.horizontalAdvance(text) + 16;
    }
}

} // namespace

// ---- The picture ----

void CRunResultsView::SetResults(const CRunResults& results) {
    // The view keeps only the address of the results, which must outlive it or be replaced by
    // another SetResults first.
    m_results = &results;
    update();
}

CRunResultsView::CRunResultsView(const CRunResults& results, QWidget* parent)
    : QWidget(parent), m_results(&results) {
    // Paint fills the whole widget with the background before drawing, so Qt need not clear it
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// NotSent breaks out of the switch and gets the grey of kEmpty.
QColor CRunResultsView::CellColor(XorCell cell) {
    switch (cell) {
    case XorCell::Acknowledged:
        return {46, 157, 58};
    case XorCell::NotAcknowledged:
        return {210, 55, 55};
    case XorCell::LinkFailed:
        return {224, 138, 0};
    case XorCell::SentNoWait:
        return {80, 120, 190};
    case XorCell::NotSent:
        break;
    }
    return kEmpty;
}

// The strip reuses the grid's colours; write failures share the link-failed colour, so they have
// no legend entry of their own.
QColor CRunResultsView::OutcomeColor(Outcome outcome) {
    switch (outcome) {
    case Outcome::Acknowledged:
        return CellColor(XorCell::Acknowledged);
    case Outcome::NotAcknowledged:
        return CellColor(XorCell::NotAcknowledged);
    case Outcome::Sent:
        return CellColor(XorCell::SentNoWait);
    case Outcome::LinkFailed:
    case Outcome::WriteFailed:
        break;
    }
    return CellColor(XorCell::LinkFailed);
}

CRunResultsView::Layout CRunResultsView::LayoutFor(const QSize& size) const {
    const int line = fontMetrics().height() + 2;
    const int width = std::max(1, size.width() - 2 * kMargin);
    Layout layout;
    int y = kMargin;
    layout.text = QRect(kMargin, y, width, kTextLines * line);
    y += layout.text.height() + kMargin;
    layout.histogram = QRect(kMargin, y + line, width, kHistogramHeight);
    y += line + kHistogramHeight + line + kMargin;
    if (ShowsGrid(*m_results)) {
        layout.grid = QRect(kMargin, y + line, width, kGridRows * kCellHeight);
        y += line + layout.grid.height() + line + kMargin;
    }
    if (ShowsStrip(*m_results))
        layout.strip = QRect(kMargin, y + line, width, kStripHeight);
    return layout;
}

// The column is the checksum modulo 16 and the row the rest: 42 (0x2A) is column 10, row 2. Each
// edge is scaled from the grid's corner, so cells tile the grid without gaps when its width is not
// a multiple of 16: in 100 px, column 0 spans 0 to 6 and column 1 spans 6 to 12.
QRect CRunResultsView::XorCellRect(const QRect& grid, int checksum) {
    const int column = checksum % kGridColumns;
    const int row = (checksum / kGridColumns) % kGridRows;
    const int x0 = grid.x() + column * grid.width() / kGridColumns;
    const int x1 = grid.x() + (column + 1) * grid.width() / kGridColumns;
    const int y0 = grid.y() + row * grid.height() / kGridRows;
    const int y1 = grid.y() + (row + 1) * grid.height() / kGridRows;
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

// Uses the layout of the widget's present size, so the rect matches what paintEvent draws.
QRect CRunResultsView::XorCellRect(int checksum) const {
    return XorCellRect(LayoutFor(size()).grid, checksum);
}

// The whole widget is drawn again whatever region the event names, with the clock read once for
// the duration and the pace.
void CRunResultsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Paint(painter, size(), std::chrono::system_clock::now());
}

// Paint draws onto any painter at any size, so ExportPng reuses it on an image; the layout still
// takes its line height from the widget's font.
void CRunResultsView::Paint(QPainter& painter, const QSize& size, SystemTime now) const {
    painter.fillRect(QRect(QPoint(0, 0), size), kBackground);
    painter.setFont(font());
    painter.setPen(kInk);
    // Before any run only the centred message is drawn.
    if (!m_results->HasRun()) {
        painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter,
                         QStringLiteral("No test run yet."));
        return;
    }
    const Layout layout = LayoutFor(size);
    PaintText(painter, layout.text, now);
    PaintHistogram(painter, layout.histogram);
    if (!layout.grid.isEmpty())
        PaintGrid(painter, layout.grid);
    if (!layout.strip.isEmpty())
        PaintStrip(painter, layout.strip, now);
}

// The text is a two-line header across the width, then three columns of a third of the width each
// (the run, the counts, the answer times), then the link failures by reason across the width.
void CRunResultsView::PaintText(QPainter& painter, const QRect& area, SystemTime now) const {
    const CRunResults& r = *m_results;
    const QString kind =
        r.StartedAsXorTest() ? QStringLiteral("XOR test") : QStringLiteral("Loop test");
    const QString state = r.Running()     ? QStringLiteral("running")
                          : r.Completed() ? QStringLiteral("completed")
                                          : QStringLiteral("stopped");
    const QStringList run = {
        QStringLiteral("%1, %2").arg(kind, state),
        QStringLiteral("Delay: %1 ms").arg(r.DelayMs()),
        QStringLiteral("Started: %1").arg(FormatTime(r.StartTime())),
        QStringLiteral("Ended: %1")
            .arg(r.Running() ? QStringLiteral("-") : FormatTime(r.EndTime())),
        QStringLiteral("Duration: %1").arg(FormatDuration(r.Duration(now))),
        QStringLiteral("Frames per second: %1").arg(r.FramesPerSecond(now), 0, 'f', 2),
    };
    QStringList counts = {
        QStringLiteral("Send: %1").arg(r.Sent()),
        QStringLiteral("Good: %1").arg(r.Good()),
        QStringLiteral("Bad: %1").arg(r.Bad()),
        QStringLiteral("    not acknowledged: %1").arg(r.NotAcknowledged()),
        QStringLiteral("    link failures: %1").arg(r.LinkFailures()),
        QStringLiteral("Sent without waiting: %1").arg(r.SentWithoutWaiting()),
        QStringLiteral("Late answers: %1 frames, %2 bytes")
            .arg(r.LateAnswerFrames())
            .arg(r.LateAnswerBytes()),
    };
    // Write failures join the breakdown of bad frames only when there are some, inserted just
    // after the link failures line.
    if (r.WriteFailures() > 0)
        counts.insert(5, QStringLiteral("    write failures: %1").arg(r.WriteFailures()));
    const CAnswerTimes& times = r.AnswerTimes();
    QStringList answers = {QStringLiteral("Answer time (acknowledged)")};
    // Percentiles are asked for only when at least one acknowledged frame was timed.
    if (times.Count() == 0) {
        answers << QStringLiteral("no acknowledged frame");
    } else {
        answers << QStringLiteral("min: %1").arg(FormatMicros(times.MinUs()))
                << QStringLiteral("p50: %1").arg(FormatMicros(times.PercentileUs(0.50)))
                << QStringLiteral("p99: %1").arg(FormatMicros(times.PercentileUs(0.99)))
                << QStringLiteral("max: %1").arg(FormatMicros(times.MaxUs()));
    }
    if (r.GraceWaited().count() > 0)
        answers << QStringLiteral("held for late answers: %1")
                       .arg(FormatMicros(r.GraceWaited().count()));
    if (r.RowsLeftOut() > 0)
        answers << QStringLiteral("CSV leaves out the last %1 frames").arg(r.RowsLeftOut());
    // A blank line separates the counts from the answer kinds; like every column, drawLines cuts
    // it to kColumnLines.
    counts << QString() << AnswerKindLines(r);

    const int line = painter.fontMetrics().height() + 2;
    const int column = area.width() / 3;
    // Draws at most the given number of lines, one per line height, each cut with an ellipsis to
    // the width.
    const auto drawLines = [&](const QStringList& lines, int x, int top, int width, int most) {
        for (int i = 0; i < std::min<int>(int(lines.size()), most); ++i)
            painter.drawText(QRect(x, top + i * line, width, line),
                             Qt::AlignLeft | Qt::AlignVCenter,
                             painter.fontMetrics().elidedText(lines[i], Qt::ElideRight, width));
    };
    drawLines(IdentityLines(r), area.x(), area.y(), area.width(), kIdentityLines);
    const int top = area.y() + kIdentityLines * line;
    const QList<QStringList> columns = {run, counts, answers};
    for (int c = 0; c < columns.size(); ++c)
        drawLines(columns[c], area.x() + c * column, top, column - 8, kColumnLines);
    // The reasons start below the full ten lines of the columns, however many each column drew.
    drawLines(ReasonLines(r), area.x(), top + kColumnLines * line, area.width(), kReasonLines);
}

void CRunResultsView::PaintHistogram(QPainter& painter, const QRect& area) const {
    const int line = painter.fontMetrics().height() + 2;
    painter.setPen(kInk);
    // The title goes in the line LayoutFor left above the area; the min, count and max go in the
    // line below it.
    painter.drawText(QRect(area.x(), area.y() - line, area.width(), line),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Answer times of acknowledged frames (log scale)"));
    painter.setPen(kFrame);
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    const CAnswerTimes& times = m_results->AnswerTimes();
    // With no acknowledged frame only the empty frame and its title are drawn.
    if (times.Count() == 0)
        return;
    const std::vector<std::uint64_t> bins = times.LogBins(kHistogramBins);
    // Bars are scaled to the tallest bin, which fills the height, and any non-empty bin gets at
    // least 1 px: with a tallest bin of 200 and 125 px of bars, a bin of 50 is 31 px high.
    const std::uint64_t highest = *std::max_element(bins.begin(), bins.end());
    const QRect bars = area.adjusted(2, 4, -2, -1);
    for (std::size_t i = 0; i < bins.size(); ++i) {
        if (bins[i] == 0)
            continue;
        // Bin edges are scaled like the grid's cells, and each bar is inset 1 px on each side,
        // never under 1 px wide.
        const int x0 = bars.x() + int(i) * bars.width() / int(bins.size());
        const int x1 = bars.x() + int(i + 1) * bars.width() / int(bins.size());
        const int h = std::max(1, int(double(bins[i]) / double(highest) * bars.height()));
        painter.fillRect(QRect(x0 + 1, bars.bottom() - h + 1, std::max(1, x1 - x0 - 2), h),
                         CellColor(XorCell::Acknowledged));
    }
    painter.setPen(kInk);
    const QRect labels(area.x(), area.bottom() + 1, area.width(), line);
    painter.drawText(labels, Qt::AlignLeft | Qt::AlignVCenter, FormatMicros(times.MinUs()));
    painter.drawText(labels, Qt::AlignRight | Qt::AlignVCenter, FormatMicros(times.MaxUs()));
    painter.drawText(labels, Qt::AlignHCenter | Qt::AlignVCenter,
                     QStringLiteral("%1 frames, tallest bar %2").arg(times.Count()).arg(highest));
}

void CRunResultsView::PaintGrid(QPainter& painter, const QRect& area) const {
    const int line = painter.fontMetrics().height() + 2;
    painter.setPen(kInk);
    painter.drawText(QRect(area.x(), area.y() - line, area.width(), line),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("XOR test: checksums 0x00 to 0x7F"));
    // Each checksum is drawn in its cell with two upper-case hex digits, 10 as "0A"; the digits
    // are black on a grey unsent cell and white on a coloured one.
    for (int checksum = 0; checksum < kGridColumns * kGridRows; ++checksum) {
        const QRect cell = XorCellRect(area, checksum);
        const XorCell state = m_results->Cell(checksum);
        painter.fillRect(cell, CellColor(state));
        painter.setPen(kFrame);
        painter.drawRect(cell.adjusted(0, 0, -1, -1));
        painter.setPen(state == XorCell::NotSent ? kInk : QColor(Qt::white));
        painter.drawText(cell, Qt::AlignCenter,
                         QStringLiteral("%1").arg(checksum, 2, 16, QLatin1Char('0')).toUpper());
    }
    DrawLegend(painter, QPoint(area.x(), area.bottom() + 1), line,
               {{CellColor(XorCell::Acknowledged), QStringLiteral("Acknowledged")},
                {CellColor(XorCell::NotAcknowledged), QStringLiteral("Not acknowledged")},
                {CellColor(XorCell::LinkFailed), QStringLiteral("Link failed")},
                {CellColor(XorCell::SentNoWait), QStringLiteral("Sent without waiting")},
                {CellColor(XorCell::NotSent), QStringLiteral("Not yet sent")}});
}

void CRunResultsView::PaintStrip(QPainter& painter, const QRect& area, SystemTime now) const {
    const int line = painter.fontMetrics().height() + 2;
    painter.setPen(kInk);
    painter.drawText(QRect(area.x(), area.y() - line, area.width(), line),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Good and bad frames over time"));
    const CTimeStrip& strip = m_results->Strip();
    const auto duration =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_results->Duration(now));
    const std::int64_t span = strip.SlotSpan().count();
    // The elapsed time is split into slots of the strip's span, and only those slots are drawn,
    // stretched over the whole width: with a 1000 ms span and a 4500 ms run, 5 slots take a fifth
    // each. A run under one span still draws one slot, and no more than kSlots are drawn.
    const int used =
        int(std::clamp<std::int64_t>((duration.count() + span - 1) / span, 1, CTimeStrip::kSlots));
    for (int i = 0; i < used; ++i) {
        const int x0 = area.x() + i * area.width() / used;
        const int x1 = area.x() + (i + 1) * area.width() / used;
        const CTimeStrip::Slot& slot = strip.Slots()[std::size_t(i)];
        const std::uint32_t frames = slot.Frames();
        if (frames == 0) {
            painter.fillRect(QRect(x0, area.y(), x1 - x0, area.height()), kEmpty);
            continue;
        }
        // Stacked from the bottom: good, sent without waiting, link failed, not acknowledged.
        int bottom = area.bottom() + 1;
        int done = 0;
        std::uint32_t counted = 0;
        for (const auto& [count, outcome] :
             {std::pair{slot.good, Outcome::Acknowledged}, std::pair{slot.sent, Outcome::Sent},
              std::pair{slot.linkFailed, Outcome::LinkFailed},
              std::pair{slot.bad, Outcome::NotAcknowledged}}) {
            if (count == 0)
                continue;
            counted += count;
            // Each segment's top is rounded from the running total, not from its own count, so the
            // segments fill the slot exactly: of 3 frames, 1 good and 2 not acknowledged, in 44
            // px, good reaches 15 px and not acknowledged takes the other 29.
            const int reach = int(std::lround(double(counted) / frames * area.height()));
            const int height = reach - done;
            painter.fillRect(QRect(x0, bottom - height, x1 - x0, height), OutcomeColor(outcome));
            bottom -= height;
            done = reach;
        }
    }
    painter.setPen(kFrame);
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    painter.setPen(kInk);
    const QRect labels(area.x(), area.bottom() + 1, area.width(), line);
    painter.drawText(labels, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("0 s"));
    painter.drawText(labels, Qt::AlignRight | Qt::AlignVCenter,
                     FormatDuration(m_results->Duration(now)));
    const QFontMetrics metrics = painter.fontMetrics();
    // The legend starts past the "0 s" label, with 30 px to spare, so the two do not overlap.
    const int legendWidth = metrics.horizontalAdvance(QStringLiteral("0 s")) + 30;
    DrawLegend(painter, QPoint(area.x() + legendWidth, area.bottom() + 1), line,
               {{OutcomeColor(Outcome::Acknowledged), QStringLiteral("Good")},
                {OutcomeColor(Outcome::NotAcknowledged), QStringLiteral("Not acknowledged")},
                {OutcomeColor(Outcome::LinkFailed), QStringLiteral("Link failed")},
                {OutcomeColor(Outcome::Sent), QStringLiteral("Sent without waiting")},
                {kEmpty, QStringLiteral("No frame")}});
}

// ---- The window ----

CRunResultsDlg::CRunResultsDlg(const CSessionRuns& runs, QWidget* parent)
    : QDialog(parent, Qt::Window), m_runs(runs) {
    setWindowTitle(QStringLiteral("Kalvor - Run results"));
    // Not modal, so the main window stays usable and runs go on while the results are open; the
    // timer keeps them current.
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    m_runList = new QComboBox(this);
    m_runList->setObjectName(QStringLiteral("runList"));
    m_runList->setAccessibleName(QStringLiteral("Runs of this session"));
    layout->addWidget(m_runList);
    // The view is made before FillRunList, which points it at the selected run.
    m_view = new CRunResultsView(runs.Newest(), this);
    FillRunList();
    // FillRunList blocks this signal, so it fires only on the operator's choice; the revision
    // taken here keeps Refresh from repainting a finished run that did not change.
    connect(m_runList, &QComboBox::currentIndexChanged, this, [this] {
        m_view->SetResults(Shown());
        m_shownRevision = Shown().Revision();
    });
    layout->addWidget(m_view, 1);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* png =
        buttons->addButton(QStringLiteral("Export &PNG..."), QDialogButtonBox::ActionRole);
    QPushButton* csv =
        buttons->addButton(QStringLiteral("Export &CSV..."), QDialogButtonBox::ActionRole);
    // Close has the reject role, so it closes the window through rejected.
    buttons->addButton(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    connect(png, &QPushButton::clicked, this, [this] { AskAndExport(true); });
    connect(csv, &QPushButton::clicked, this, [this] { AskAndExport(false); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The timer runs only while the window is shown: showEvent starts it and hideEvent stops it.
    m_timer.setInterval(kRefresh);
    connect(&m_timer, &QTimer::timeout, this, &CRunResultsDlg::Refresh);
}

QStringList CRunResultsView::HeaderLines(const CRunResults& results) {
    return IdentityLines(results);
}

// The reference is taken from *runs before the pointer moves into m_owned; moving a unique_ptr
// leaves the object where it is, so m_runs stays valid while the dialog keeps it.
CRunResultsDlg::CRunResultsDlg(std::unique_ptr<CSessionRuns> runs, QWidget* parent)
    : CRunResultsDlg(*runs, parent) {
    m_owned = std::move(runs);
}

const CRunResults& CRunResultsDlg::Shown() const {
    const int index = m_runList->currentIndex();
    // With an empty list the index is -1; that and any index past the runs fall back to the newest
    // run.
    if (index < 0 || std::size_t(index) >= m_runs.Count())
        return m_runs.Newest();
    return m_runs.At(std::size_t(index));
}

namespace {

// "3. 2026-01-31 14:05:00 loop udp 127.0.0.1:4001 - passed", newest first.
QString RunListText(const CRunResults& run, std::uint64_t number) {
    // Rows are numbered down from the count of runs started in the session: 5 started and 3 kept
    // give rows 5, 4 and 3.
    return QStringLiteral("%1. %2 %3 %4 %5 - %6")
        .arg(number)
        .arg(FormatTime(run.StartTime()),
             run.StartedAsXorTest() ? QStringLiteral("XOR test") : QStringLiteral("loop"),
             QString::fromStdString(run.Identity().link),
             QString::fromStdString(run.Identity().target), QString::fromStdString(run.Verdict()));
}

} // namespace

void CRunResultsDlg::FillRunList() {
    // Blocks currentIndexChanged so clearing and refilling the list does not run the handler; the
    // view is pointed at the shown run explicitly instead.
    const QSignalBlocker quiet(m_runList);
    if (m_listedRuns != m_runs.Started()) {
        // A new run: the list is made again and the newest shown.
        m_runList->clear();
        for (std::size_t i = 0; i < m_runs.Count(); ++i)
            m_runList->addItem(RunListText(m_runs.At(i), m_runs.Started() - i));
        m_listedRuns = m_runs.Started();
        m_runList->setCurrentIndex(m_runs.Count() > 0 ? 0 : -1);
        m_view->SetResults(Shown());
    } else if (m_runs.Count() > 0) {
        // With the same runs, only the newest row's text is set again so a change of its verdict
        // shows; the selection is left as it is.
        m_runList->setItemText(0, RunListText(m_runs.At(0), m_runs.Started()));
    }
}

void CRunResultsDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Catches up on runs started and changes made while the window was hidden, before the timer
    // takes over.
    FillRunList();
    m_shownRevision = Shown().Revision();
    m_timer.start();
}

void CRunResultsDlg::hideEvent(QHideEvent* event) {
    m_timer.stop();
    QDialog::hideEvent(event);
}

void CRunResultsDlg::Refresh() {
    // The duration and the pace move on while a run goes on; otherwise only a change counts.
    const bool newRun = m_listedRuns != m_runs.Started();
    // Skips the repaint when no run is new, the shown run is not running and its revision is the
    // one last painted.
    if (!newRun && !Shown().Running() && Shown().Revision() == m_shownRevision)
        return;
    FillRunList();
    m_shownRevision = Shown().Revision();
    // Counts only the refreshes that led to a repaint.
    ++m_refreshes;
    m_view->update();
}

// Named after the run's start in local time and its target, as
// kalvor-run-yyyyMMdd-HHmmss-<target>.png with the date and time filled in.
QString CRunResultsDlg::DefaultFileName(const CRunResults& results, bool png) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        results.StartTime().time_since_epoch())
                        .count();
    return QStringLiteral("kalvor-run-%1-%2.%3")
        .arg(QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyyMMdd-HHmmss")),
             QString::fromStdString(TargetFileName(results.Identity())),
             png ? QStringLiteral("png") : QStringLiteral("csv"));
}

bool CRunResultsDlg::ExportPng(const QString& path, QString& error) const {
    // The picture is at least the view's minimum size hint, so a small window still exports the
    // whole picture.
    const QSize size = m_view->size().expandedTo(m_view->minimumSizeHint());
    QImage image(size, QImage::Format_RGB32);
    {
        // The painter ends when this block closes, before the image is saved.
        QPainter painter(&image);
        m_view->Paint(painter, size, std::chrono::system_clock::now());
    }
    // Writing goes through SaveFile; when the save fails, the device's error text is passed back.
    return SaveFile(path, error, [&image](QIODevice& file, QString& failure) {
        if (image.save(&file, "PNG"))
            return true;
        failure = file.errorString();
        return false;
    });
}

// Exports the run chosen in the list, which need not be the newest.
bool CRunResultsDlg::ExportCsv(const QString& path, QString& error) const {
    return SaveFile(path, error, [this](QIODevice& file, QString& failure) {
        return Shown().WriteCsv(file, failure);
    });
}

void CRunResultsDlg::AskAndExport(bool png) {
    // The suggested file is in the home directory.
    const QString suggested = QDir::home().filePath(DefaultFileName(Shown(), png));
    const QString path = QFileDialog::getSaveFileName(
        this, png ? QStringLiteral("Export PNG") : QStringLiteral("Export CSV"), suggested,
        png ? QStringLiteral("PNG images (*.png)") : QStringLiteral("CSV files (*.csv)"));
    // An empty path means the operator cancelled the file dialog.
    if (path.isEmpty())
        return;
    QString error;
    // On failure the reason from the export is shown under a fixed message.
    if (!(png ? ExportPng(path, error) : ExportCsv(path, error)))
        QMessageBox::warning(this, QStringLiteral("Kalvor"),
                             QStringLiteral("The results could not be exported.\n%1").arg(error));
}

} // namespace kalvor
