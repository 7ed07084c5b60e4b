#include "common/read.h"

#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "win/wide.h"

namespace {

// The UTF-16 form of a UTF-8 name, in memory the caller frees; null if none.
wchar_t *wide_name(const char *name) {
  auto *w = static_cast<wchar_t *>(std::malloc((std::strlen(name) + 1) * sizeof(wchar_t)));
  if (w != nullptr) {
    (void)wide_from_utf8(name, w);
  }
  return w;
}

// The C runtime hands out the handle as an intptr_t.
HANDLE handle_of(std::FILE *f) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace

bool open_may_wait(const char *name) {
  wchar_t *w = wide_name(name);
  const DWORD attrs = w != nullptr ? GetFileAttributesW(w) : INVALID_FILE_ATTRIBUTES;
  std::free(w);
  return attrs == INVALID_FILE_ATTRIBUTES ||
         (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0;
}

std::FILE *open_input(const char *name) {
  // By the wide name, so any name Windows can hold opens, whatever the ANSI
  // code page; binary, so CR LF and 0x1A are bytes like any other.
  wchar_t *w = wide_name(name);
  std::FILE *f = w != nullptr ? _wfopen(w, L"rb") : nullptr;
  std::free(w);
  return f;
}

input_kind kind_of(std::FILE *f) {
  const HANDLE h = handle_of(f);
  if (GetFileType(h) != FILE_TYPE_DISK) {
    return input_kind::stream;  // a pipe, the console, a device
  }
  BY_HANDLE_FILE_INFORMATION in{};
  if (GetFileInformationByHandle(h, &in) == 0) {
    return input_kind::stream;  // unknown: treat it as one that may wait
  }
  if ((in.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return input_kind::directory;
  }
  // The same volume and file index as stdout: the file being written.
  const HANDLE out_handle = GetStdHandle(STD_OUTPUT_HANDLE);
  BY_HANDLE_FILE_INFORMATION out{};
  if (GetFileType(out_handle) == FILE_TYPE_DISK &&
      GetFileInformationByHandle(out_handle, &out) != 0 &&
      out.dwVolumeSerialNumber == in.dwVolumeSerialNumber &&
      out.nFileIndexHigh == in.nFileIndexHigh && out.nFileIndexLow == in.nFileIndexLow) {
    return input_kind::is_stdout;
  }
  return input_kind::regular;
}

// Windows' pipes are left as they are.
std::size_t read_block(std::FILE * /*f*/, std::size_t block, std::size_t /*ask*/) { return block; }

long read_input(std::FILE *f, unsigned char *dst, std::size_t n) {
  // ReadFile, not the C runtime: nothing is translated, and a pipe whose
  // writer has left is the end of the data.
  DWORD got = 0;
  if (ReadFile(handle_of(f), dst, static_cast<DWORD>(n), &got, nullptr) != 0) {
    return static_cast<long>(got);
  }
  const DWORD e = GetLastError();
  return e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF ? 0 : -1;
}
