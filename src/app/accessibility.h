#pragma once

// What assistive technology is told about our own widgets beyond what Qt says of its own: a
// ModalDialog is a modal dialog named by its title, a LinkButton is a link.
namespace Accessibility {

// Installs the interfaces; once, at start-up.
void install();

} // namespace Accessibility
