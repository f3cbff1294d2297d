#pragma once

class QTableView;

// Column widths of the main window's report grid. The designed pixel widths (65 or 130) are the least a
// column gets; a wider font, a longer header or a longer value widens it, so that nothing is clipped. The
// notes column (the ninth) takes whatever width is left and follows every resize of the grid.
void applyReportGridWidths(QTableView* grid);

// The designed width of a column at the default font; 0 for the notes column and beyond.
int reportGridDesignWidth(int column);
