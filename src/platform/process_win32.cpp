// Child processes on Windows: CreateProcessW with a UTF-16 environment block, standard input on
// NUL, only the three standard handles inherited, no console window, and the child in a job object
// of its own so that a stop reaches everything it started.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <utility>
#include <vector>

#include "common/wide_text.h"
#include "platform/process.h"
#include "platform/process_output_reader.h"

namespace monitor::platform {
namespace {

// Closes the handles it holds when it goes away.
struct Handles {
  std::array<HANDLE, 5> h{};  // NUL input, stdout read, stdout write, stderr read, stderr write
  ~Handles() {
    for (HANDLE x : h)
      if (x) ::CloseHandle(x);
  }
  HANDLE release(std::size_t i) { return std::exchange(h[i], nullptr); }
};

// One argument quoted as CommandLineToArgvW and the C runtime read it back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

Error last_error() { return Error::from_os(static_cast<int>(::GetLastError())); }

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), process_(other.process_), job_(other.job_), out_(other.out_), err_(other.err_),
      ended_(other.ended_) {
  other.pid_ = -1;
  other.process_ = other.job_ = other.out_ = other.err_ = nullptr;
}

ChildProcess::~ChildProcess() {
  for (void* h : {process_, job_, out_, err_})
    if (h) ::CloseHandle(static_cast<HANDLE>(h));
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (ended_) return ended_;
  const DWORD r = ::WaitForSingleObject(static_cast<HANDLE>(process_), 0);
  if (r == WAIT_TIMEOUT) return std::optional<ExitStatus>{};
  if (r != WAIT_OBJECT_0) return last_error();
  DWORD code = 0;
  if (!::GetExitCodeProcess(static_cast<HANDLE>(process_), &code)) return last_error();
  ended_ = ExitStatus{static_cast<int>(code), std::nullopt};
  return ended_;
}

Result<ExitStatus> ChildProcess::wait() {
  if (ended_) return *ended_;
  if (::WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE) != WAIT_OBJECT_0) return last_error();
  auto ended = try_wait();
  if (!ended) return std::move(ended).error();
  return **ended;
}

void ChildProcess::kill() {
  if (ended_) return;
  if (job_) ::TerminateJobObject(static_cast<HANDLE>(job_), 1);
  if (process_) ::TerminateProcess(static_cast<HANDLE>(process_), 1);
}

Result<ChildProcess> spawn_process(const ProcessOptions& options) {
  Handles handles;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  handles.h[0] = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  if (handles.h[0] == INVALID_HANDLE_VALUE) {
    handles.h[0] = nullptr;
    return last_error();
  }
  HANDLE child_out = handles.h[0], child_err = handles.h[0];
  if (options.capture_output) {
    // The child's ends are inheritable; ours are not.
    if (!::CreatePipe(&handles.h[1], &handles.h[2], &inherit, 0) ||
        !::CreatePipe(&handles.h[3], &handles.h[4], &inherit, 0)) {
      return last_error();
    }
    ::SetHandleInformation(handles.h[1], HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(handles.h[3], HANDLE_FLAG_INHERIT, 0);
    child_out = handles.h[2];
    child_err = handles.h[4];
  }

  // Only the standard handles reach the child.
  std::array<HANDLE, 3> inherited{handles.h[0], child_out, child_err};
  const std::size_t inherited_count = child_out == child_err ? 1 : 3;
  SIZE_T attr_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_storage(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return last_error();
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { ::DeleteProcThreadAttributeList(a); }
  } attr_guard{attrs};
  if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited_count * sizeof(HANDLE), nullptr, nullptr)) {
    return last_error();
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles.h[0];
  startup.StartupInfo.hStdOutput = child_out;
  startup.StartupInfo.hStdError = child_err;
  startup.lpAttributeList = attrs;

  const std::wstring program = options.program.wstring();
  std::wstring command_line;
  append_quoted(command_line, program);
  for (const std::string& a : options.arguments) append_quoted(command_line, to_wide(a));

  // A block of NUL-terminated entries ended by an empty one, sorted as Windows expects.
  std::vector<std::wstring> entries;
  for (const std::string& e : options.environment) entries.push_back(to_wide(e));
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return ::_wcsicmp(a.c_str(), b.c_str()) < 0;
  });
  std::wstring block;
  for (const std::wstring& e : entries) block.append(e).push_back(L'\0');
  if (entries.empty()) block.push_back(L'\0');
  block.push_back(L'\0');

  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (!job) return last_error();
  const std::wstring folder = options.working_directory.wstring();
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED |
                            EXTENDED_STARTUPINFO_PRESENT,
                        block.data(), folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info)) {
    Error error = last_error();
    ::CloseHandle(job);
    return error;
  }
  // In its job before it runs a single instruction, so everything it starts is in the job too.
  ::AssignProcessToJobObject(job, info.hProcess);
  ::ResumeThread(info.hThread);
  ::CloseHandle(info.hThread);
  return ChildProcess(static_cast<int>(info.dwProcessId), info.hProcess, job, handles.release(1), handles.release(3));
}

bool ProcessOutputReader::pump(int wait_ms) {
  bool progress = false;
  for (auto [pipe, text] : {std::pair{&child.out_, &output.standard_output}, {&child.err_, &output.standard_error}}) {
    if (!*pipe) continue;
    for (;;) {
      DWORD available = 0;
      if (!::PeekNamedPipe(static_cast<HANDLE>(*pipe), nullptr, 0, nullptr, &available, nullptr)) {
        ::CloseHandle(static_cast<HANDLE>(*pipe));  // the writing ends are gone
        *pipe = nullptr;
        progress = true;
        break;
      }
      if (available == 0) break;
      char buffer[16384];
      DWORD n = 0;
      if (!::ReadFile(static_cast<HANDLE>(*pipe), buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr)) {
        break;
      }
      progress = true;
      keep(*text, buffer, n);
    }
  }
  // Anonymous pipes cannot be waited on: the wait is for the child's end.
  if (wait_ms > 0) ::WaitForSingleObject(static_cast<HANDLE>(child.process_), static_cast<DWORD>(wait_ms));
  return progress;
}

int current_process_id() { return static_cast<int>(::GetCurrentProcessId()); }

}  // namespace monitor::platform
