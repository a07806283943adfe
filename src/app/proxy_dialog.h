#pragma once

#include "base/protocol/proxy_credentials.h"

class QWidget;

// The dialog through which a proxy that wants credentials gets them: the proxy's name, "Usuario"
// and "Contraseña", "Aceptar" and "Cancelar" (Escape and a click outside cancel too). One dialog
// stands for every request that waits on that proxy. What is typed goes to the proxy for this
// session only (ProxyCredentials); the dialog keeps nothing once it closes.
namespace ProxyDialog {

// Makes the dialog, over the window that holds `root`, the way ProxyCredentials asks: once at
// start-up. A question that comes once `root` has gone is declined.
void install(QWidget *root);

// The dialog for one question, open over `over`; `reply` runs once, when it closes.
void ask(QWidget *over, const ProxyCredentials::Question &question, ProxyCredentials::Reply reply);

} // namespace ProxyDialog
