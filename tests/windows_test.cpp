// The Windows build as a Windows program starts it: CreateProcessW with a
// UTF-16 command line, standard streams on pipes and files. Names outside
// any ANSI code page, bytes that text mode would change, a reader that
// leaves, stdout that is the file being dumped, and named pipes as input
// and as a non-blocking stdout.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"

namespace {

std::wstring widen(const std::string &s) {
  std::wstring w(s.size(), L'\0');
  w.resize(static_cast<std::size_t>(MultiByteToWideChar(
      CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), static_cast<int>(w.size()))));
  return w;
}

// Windows' own conversion, not the program's.
std::string utf8(const std::wstring &w) {
  std::string s(4 * w.size(), '\0');
  s.resize(static_cast<std::size_t>(
      WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(),
                          static_cast<int>(s.size()), nullptr, nullptr)));
  return s;
}

// One argument as CommandLineToArgvW and the C runtime split it back.
std::wstring quote(const std::wstring &a) {
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) {
    return a;
  }
  std::wstring r = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t slashes = 0;
    for (; i < a.size() && a[i] == L'\\'; ++i) {
      ++slashes;
    }
    if (i == a.size()) {
      r.append(2 * slashes, L'\\');
      break;
    }
    r.append(a[i] == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    r.push_back(a[i]);
  }
  return r + L"\"";
}

struct win_run {
  std::string out;
  std::string err;
  DWORD status = 0xffffffff;
  bool timed_out = false;
};

std::string drain(HANDLE h, std::size_t limit) {
  std::string s;
  char chunk[65536];
  DWORD got = 0;
  while (s.size() < limit && ReadFile(h, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
    s.append(chunk, got);
  }
  return s;
}

// Runs nibrox.exe (or exe) with args; stdout to a pipe read until
// read_limit bytes (then closed: the reader leaves), or to out_file when given.
win_run run_exe(const std::vector<std::wstring> &args, std::size_t read_limit = std::string::npos,
                HANDLE out_file = nullptr, const char *exe = NIBROX_BIN) {
  std::wstring line = quote(widen(exe));
  for (const auto &a : args) {
    line += L" " + quote(a);
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out_r = nullptr;
  HANDLE out_w = nullptr;
  HANDLE err_r = nullptr;
  HANDLE err_w = nullptr;
  EXPECT_NE(CreatePipe(&out_r, &out_w, &sa, 0), 0);
  EXPECT_NE(CreatePipe(&err_r, &err_w, &sa, 0), 0);
  SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                          OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out_file != nullptr ? out_file : out_w;
  si.hStdError = err_w;
  PROCESS_INFORMATION pi{};
  win_run r;
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  EXPECT_NE(started, 0) << "CreateProcessW: " << GetLastError();
  CloseHandle(out_w);  // the child holds the write ends now
  CloseHandle(err_w);
  CloseHandle(in);
  if (started != 0) {
    r.out = drain(out_r, read_limit);
  }
  CloseHandle(out_r);
  if (started != 0) {
    r.err = drain(err_r, std::string::npos);
    if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
      TerminateProcess(pi.hProcess, 255);
      WaitForSingleObject(pi.hProcess, INFINITE);
      r.timed_out = true;
    }
    GetExitCodeProcess(pi.hProcess, &r.status);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  CloseHandle(err_r);
  return r;
}

// A fresh folder under the user's temporary folder, removed with its files.
struct folder {
  std::wstring path;
  std::vector<std::wstring> files;
  folder() {
    wchar_t tmp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, tmp);
    static int count = 0;
    path = std::wstring(tmp) + L"nibrox-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++count);
    EXPECT_NE(CreateDirectoryW(path.c_str(), nullptr), 0);
  }
  ~folder() {
    for (const auto &f : files) {
      DeleteFileW(f.c_str());
    }
    RemoveDirectoryW(path.c_str());
  }
  folder(const folder &) = delete;
  folder &operator=(const folder &) = delete;
  std::wstring name(const std::wstring &base) {
    files.push_back(path + L"\\" + base);
    return files.back();
  }
  std::wstring file(const std::wstring &base, const std::string &bytes) {
    const std::wstring f = name(base);
    HANDLE h = CreateFileW(f.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << utf8(f);
    DWORD put = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    CloseHandle(h);
    return f;
  }
};

std::string read_all(const std::wstring &f) {
  HANDLE h = CreateFileW(f.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  std::string s = drain(h, std::string::npos);
  CloseHandle(h);
  return s;
}

const std::string good_bytes = "0123456789abcdef";
const std::string good_dump =
    "0000    30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n";

// Names no single ANSI code page holds all of, and names that look like
// options or format directives: each opens and prints as UTF-8, and a
// missing one gets its error line in UTF-8.
TEST(Windows, AnyNameOpensAndPrintsAsUtf8) {
  const std::wstring bases[] = {L"a\u00f1o.bin",
                                L"\u65e5\u672c\u8a9e.bin",
                                L"\u201ccomillas\u201d \u2018y\u2019",
                                L"\u20ac \u0411\u0443\u043a\u0432\u044b",
                                L"\U0001F600.bin",
                                L"with space",
                                L"%n%s%x",
                                L"-",
                                L"--help"};
  folder dir;
  for (const auto &base : bases) {
    const std::wstring name = dir.file(base, good_bytes);
    const std::wstring missing = dir.name(L"no-" + base);
    const win_run r = run_exe({name, missing});
    EXPECT_EQ(r.out, header(utf8(name)) + good_dump + header(utf8(missing)) + "Error:fopen  " +
                         utf8(missing) + "\n ")
        << utf8(base);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1u);
  }
}

// Text mode would end the data at the first 0x1A, drop the CR of CR LF, and
// add a CR before every LF written.
TEST(Windows, CrLfAndCtrlZAreBytesAndNoCrIsWritten) {
  folder dir;
  const std::string bytes = std::string(
                                "A\r\nB\x1a"
                                "C\r\n\x1a\x1a\r\r\n\n") +
                            std::string(18, '\x1a') + "\r\n";
  const std::wstring f = dir.file(L"crlf.txt", bytes);
  const win_run r = run_exe({f});
  const std::string blanks(28, ' ');  // 14 missing bytes, two blanks each
  EXPECT_EQ(r.out, header(utf8(f)) +
                       "0000    41 0d 0a 42 1a 43 0d 0a 1a 1a 0d 0d 0a 0a 1a 1a  A..B.C..........\n"
                       "0010    1a 1a 1a 1a 1a 1a 1a 1a 1a 1a 1a 1a 1a 1a 1a 1a  ................\n"
                       "0020    0d 0a " +
                       blanks + " .." + blanks + "\n");
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0u);
}

// The reader takes 100 bytes and closes the pipe: the run stops at once,
// with the stderr line (its LF alone: stderr is binary too), skipping the
// names left.
TEST(Windows, ReaderThatLeavesEndsTheRun) {
  folder dir;
  const std::wstring big = dir.file(L"big.bin", random_bytes(std::size_t{8} << 20, 5));
  const DWORD start = GetTickCount();
  const win_run r = run_exe({big, big, big}, 100);
  EXPECT_FALSE(r.timed_out);
  EXPECT_LT(GetTickCount() - start, 20000u);
  EXPECT_EQ(r.err, "Error:fwrite  stdout\n");
  EXPECT_EQ(r.status, 1u);
}

// A fresh named pipe's name.
std::wstring pipe_name() {
  static int count = 0;
  return L"\\\\.\\pipe\\nibrox-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(++count);
}

// A named pipe read as input: its writer sends the bytes in two writes and
// leaves, which ends the data (ReadFile's ERROR_BROKEN_PIPE), not an error.
TEST(Windows, NamedPipeWhoseWriterLeavesEndsTheData) {
  const std::wstring name = pipe_name();
  HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                   1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::thread writer([server] {
    if (ConnectNamedPipe(server, nullptr) != 0 || GetLastError() == ERROR_PIPE_CONNECTED) {
      DWORD put = 0;
      WriteFile(server, good_bytes.data(), 10, &put, nullptr);
      Sleep(50);
      WriteFile(server, good_bytes.data() + 10, static_cast<DWORD>(good_bytes.size() - 10), &put,
                nullptr);
      FlushFileBuffers(server);
    }
    CloseHandle(server);
  });
  const win_run r = run_exe({name});
  writer.join();
  EXPECT_EQ(r.out, header(utf8(name)) + good_dump);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0u);
}

// stdout on a named pipe in non-blocking mode, read slowly: each write puts
// out only what fits, and the rest must follow, in order.
TEST(Windows, NonBlockingStdoutPipeLosesNothing) {
  folder dir;
  const std::wstring f = dir.file(L"data.bin", random_bytes(std::size_t{1} << 18, 8));
  const std::wstring whole = dir.name(L"whole.txt");
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE file =
      CreateFileW(whole.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  run_exe({f}, std::string::npos, file);
  CloseHandle(file);

  const std::wstring name = pipe_name();
  HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = CreateFileW(name.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, &sa,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  ASSERT_NE(SetNamedPipeHandleState(client, &mode, nullptr, nullptr), 0);
  std::string got;
  std::thread reader([server, &got] {
    char chunk[1000];
    DWORD n = 0;
    while (ReadFile(server, chunk, sizeof chunk, &n, nullptr) != 0) {
      got.append(chunk, n);
      Sleep(n == sizeof chunk ? 0 : 1);
    }
  });
  const win_run r = run_exe({f}, std::string::npos, client);
  CloseHandle(client);
  reader.join();
  CloseHandle(server);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(got.size(), read_all(whole).size());
  EXPECT_TRUE(got == read_all(whole)) << "the bytes differ";
}

// stdout opened on the very file named, appended to or truncated: that name
// gets the open-error line, the next is dumped, and the file grows only by
// the output.
TEST(Windows, StdoutThatIsTheInputIsRefused) {
  for (const bool append : {true, false}) {
    folder dir;
    const std::wstring f = dir.file(L"self.bin", good_bytes);
    const std::wstring other = dir.file(L"other.bin", good_bytes);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileW(f.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             append ? OPEN_EXISTING : CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    const win_run r = run_exe({f, other}, std::string::npos, out);
    CloseHandle(out);
    EXPECT_EQ(read_all(f), (append ? good_bytes : "") + header(utf8(f)) + "Error:fopen  " +
                               utf8(f) + "\n " + header(utf8(other)) + good_dump)
        << (append ? "appending" : "truncating");
    EXPECT_EQ(r.status, 1u);
  }
}

// nibrox-undump with stdout on the second of its dumps, appended to or
// truncated: refused before anything is written, so the first dump's bytes
// do not land in it either, and the dump keeps its bytes.
TEST(Windows, UndumpRefusesADumpThatIsItsStdout) {
  const std::string dump = header("f") + good_dump;
  for (const bool append : {true, false}) {
    folder dir;
    const std::wstring first = dir.file(L"first.txt", dump);
    const std::wstring self = dir.file(L"self.txt", dump);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileW(self.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             append ? OPEN_EXISTING : CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    const win_run r = run_exe({first, self}, std::string::npos, out, NIBROX_UNDUMP_BIN);
    CloseHandle(out);
    EXPECT_EQ(read_all(self), append ? dump : "") << (append ? "appending" : "truncating");
    EXPECT_EQ(r.err, "Error:fopen  " + utf8(self) + "\n");
    EXPECT_EQ(r.status, 1u);
  }
}

}  // namespace
