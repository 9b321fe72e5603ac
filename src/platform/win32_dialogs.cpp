// Message boxes and the Save As dialog, owned by the tray window.
#include <algorithm>

#include "common/wide_text.h"
#include "platform/win32_window.h"

namespace monitor::platform::win32 {
namespace {

// The dialog's file-name buffer, in UTF-16 units.
constexpr std::size_t kFileNameUnits = 32768;

// Label and pattern pairs, each NUL-terminated, the list ending with an empty pair.
std::wstring filter_text(const SaveAsDialog& dialog) {
  std::wstring out;
  for (const auto& [label, pattern] : dialog.filters) {
    out += to_wide(label);
    out += L'\0';
    out += to_wide(pattern);
    out += L'\0';
  }
  out += L'\0';
  return out;
}

}  // namespace

void Win32Tray::message_box(std::string_view text, BoxIcon icon) {
  MessageBoxW(tray_, to_wide(text).c_str(), kWin32TrayTitle,
              MB_OK | (icon == BoxIcon::error ? MB_ICONERROR : MB_ICONINFORMATION));
}

SaveAsOutcome Win32Tray::save_as(const SaveAsDialog& dialog) {
  std::wstring file(kFileNameUnits, L'\0');
  const std::wstring default_name = to_wide(dialog.default_name);
  std::copy_n(default_name.begin(), std::min(default_name.size(), kFileNameUnits - 1), file.begin());
  const std::wstring filter = filter_text(dialog);
  const std::wstring title = to_wide(dialog.title);
  const std::wstring extension = to_wide(dialog.default_extension);

  OPENFILENAMEW request{};
  request.lStructSize = sizeof request;
  request.hwndOwner = tray_;
  request.lpstrFilter = filter.c_str();
  request.nFilterIndex = 1;
  request.lpstrFile = file.data();
  request.nMaxFile = static_cast<DWORD>(file.size());
  request.lpstrTitle = title.c_str();
  request.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
  request.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_OVERWRITEPROMPT;
  if (!GetSaveFileNameW(&request)) return SaveAsOutcome{std::nullopt, static_cast<std::uint32_t>(CommDlgExtendedError())};
  file.resize(std::wcslen(file.c_str()));
  return SaveAsOutcome{std::filesystem::path(file), 0};
}

}  // namespace monitor::platform::win32
