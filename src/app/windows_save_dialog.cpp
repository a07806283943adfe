#include "app/windows_save_dialog.h"

#include <windows.h>

#include <shobjidl.h>

namespace WindowsSaveDialog {
namespace {
// Releases a COM interface when it goes out of scope.
template<typename T> class Com final {
public:
    Com() = default;
    Com(const Com &) = delete;
    Com &operator=(const Com &) = delete;
    ~Com() {
        if (m_pointer)
            m_pointer->Release();
    }
    T **out() { return &m_pointer; }
    T *operator->() const { return m_pointer; }

private:
    T *m_pointer = nullptr;
};

Result show(const Request &request) {
    Com<IFileSaveDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(dialog.out()))))
        return {};
    FILEOPENDIALOGOPTIONS flags = 0;
    if (FAILED(dialog->GetOptions(&flags)))
        return {};
    // No default extension is set, so none is added to the name typed.
    dialog->SetOptions(flags | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR);
    dialog->SetTitle(request.title.c_str());
    dialog->SetFileName(request.proposedName.c_str());
    const COMDLG_FILTERSPEC filter{request.filterName.c_str(), request.filterPatterns.c_str()};
    dialog->SetFileTypes(1, &filter);

    // No owner: the application's window stays usable while the dialog is open.
    const HRESULT shown = dialog->Show(nullptr);
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED))
        return {Outcome::Cancelled, {}};
    if (FAILED(shown))
        return {};
    Com<IShellItem> item;
    if (FAILED(dialog->GetResult(item.out())))
        return {};
    PWSTR path = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path)
        return {};
    Result chosen{Outcome::Chosen, path};
    CoTaskMemFree(path);
    return chosen;
}
} // namespace

Result run(const Request &request) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
        return {};
    const Result result = show(request);
    CoUninitialize();
    return result;
}

} // namespace WindowsSaveDialog
