#pragma once

class QString;
class QWidget;

class ModalDialog;

// The small dialog that edits one meter's noise limit: the level, how long the meter must stay
// above it, and whether it alerts at all. "Guardar" stores it (MeterLimits); "Cancelar", Escape or
// a click outside leaves it as it was.
ModalDialog *openLimitDialog(QWidget *opener, const QString &serial);
