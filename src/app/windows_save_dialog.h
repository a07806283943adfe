#pragma once

// Windows only: the system's save dialog (IFileSaveDialog), shown with no owner window.

#include <string>

namespace WindowsSaveDialog {

struct Request {
    std::wstring title;
    std::wstring proposedName;
    std::wstring filterName;
    std::wstring filterPatterns; // "*.*", or several separated by ";"
};

enum class Outcome { Chosen, Cancelled, Failed };

struct Result {
    Outcome outcome = Outcome::Failed;
    std::wstring path;
};

// Shows the dialog and waits for the user; run it on a thread of its own. It asks before an
// existing file is replaced and adds no extension to what the user types.
Result run(const Request &request);

} // namespace WindowsSaveDialog
