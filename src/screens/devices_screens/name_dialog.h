#pragma once

class QString;
class QWidget;

class ModalDialog;

// The small dialog that gives a meter a name and a place of the user's ("Obra Norte", "Calle
// Mayor 3"), kept on this desktop only (MeterNames). Empty fields take them away. "Guardar"
// stores them; "Cancelar", Escape or a click outside leaves them as they were.
ModalDialog *openNameDialog(QWidget *opener, const QString &serial);
