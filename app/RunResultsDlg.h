// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "RunResults.h"

#include <QColor>
#include <QDialog>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>

class QComboBox;
class QPainter;

namespace kalvor {

// The picture of a run's results, painted: the figures, the answer-time histogram, the 8 x 16
// grid of the XOR test's checksums and the strip of good and bad frames over time.
class CRunResultsView : public QWidget {
    Q_OBJECT
public:
    struct Layout {
        QRect text;
        QRect histogram;
        QRect grid;  // empty when the run has no XOR test
        QRect strip; // empty when the run has no loop test
    };

    CRunResultsView(const CRunResults& results, QWidget* parent = nullptr);

    // Shows another run.
    void SetResults(const CRunResults& results);
    const CRunResults& Results() const { return *m_results; }

    Layout LayoutFor(const QSize& size) const;
    // Where the cell of a checksum (0x00 to 0x7F) lies, for the view's present size.
    QRect XorCellRect(int checksum) const;
    static QRect XorCellRect(const QRect& grid, int checksum);
    static QColor CellColor(XorCell cell);
    static QColor OutcomeColor(Outcome outcome);

    void Paint(QPainter& painter, const QSize& size, SystemTime now) const;
    // The picture's first lines: which sign and how, the labels, the verdict.
    static QStringList HeaderLines(const CRunResults& results);

    QSize sizeHint() const override { return {860, 820}; }
    QSize minimumSizeHint() const override { return {740, 740}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void PaintText(QPainter& painter, const QRect& area, SystemTime now) const;
    void PaintHistogram(QPainter& painter, const QRect& area) const;
    void PaintGrid(QPainter& painter, const QRect& area) const;
    void PaintStrip(QPainter& painter, const QRect& area, SystemTime now) const;

    const CRunResults* m_results;
};

// The run results window: not modal, repainted at most ten times a second while a run goes on.
// Lists every run of the session, newest first, and shows the one selected (the newest as a run
// starts). Exports the picture as PNG and the frames as CSV.
class CRunResultsDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRefresh{100};

    CRunResultsDlg(const CSessionRuns& runs, QWidget* parent);
    // The runs of an earlier session, read back from their records: shown and exported only.
    CRunResultsDlg(std::unique_ptr<CSessionRuns> runs, QWidget* parent);
    // The list of the session's runs, newest first (its object name: runList).
    QComboBox* RunList() const { return m_runList; }

    CRunResultsView* View() const { return m_view; }
    bool ExportPng(const QString& path, QString& error) const;
    bool ExportCsv(const QString& path, QString& error) const;
    // "kalvor-run-20260131-140500-udp-127.0.0.1-4001.csv": the run's start and target.
    static QString DefaultFileName(const CRunResults& results, bool png);
    // Repaints so far (for tests of the pace).
    int Refreshes() const { return m_refreshes; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Refresh();
    void AskAndExport(bool png);

    // The run selected in the list (0 the newest), shown and exported.
    const CRunResults& Shown() const;
    void FillRunList();

    std::unique_ptr<CSessionRuns> m_owned; // before m_runs: an earlier session's runs
    const CSessionRuns& m_runs;
    QComboBox* m_runList = nullptr;
    std::uint64_t m_listedRuns = 0;
    CRunResultsView* m_view = nullptr;
    QTimer m_timer;
    std::uint64_t m_shownRevision = ~std::uint64_t(0);
    int m_refreshes = 0;
};

} // namespace kalvor
