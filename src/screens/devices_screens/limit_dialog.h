#pragma once

class QString;
class QWidget;

class ModalDialog;

// The small dialog that edits one meter's noise limit: the level, how long the meter must stay
// above it, and whether it alerts at all. With "Límites distintos por horario" the level goes by
// the period of the day (a level for the day, the evening and the night), and the times the
// periods begin, the same for every meter, can be changed there too. "Guardar" stores it
// (MeterLimits); "Cancelar", Escape or a click outside leaves it as it was.
ModalDialog *openLimitDialog(QWidget *opener, const QString &serial);
