#include "line_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "line_end.h"

namespace {

// Retries a read that a signal interrupted before it transferred anything.
ssize_t ReadSome(int fd, char* buffer, std::size_t size) {
  ssize_t got;
  do {
    got = read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

// A regular file can be read ahead in blocks: what was read past the line is given back by
// moving the file offset back, which the next reader of the same open file shares.
int SkipLineSeekable(int fd) {
  char block[4096];
  LineEnd line;
  for (;;) {
    const ssize_t got = ReadSome(fd, block, sizeof block);
    if (got < 0) {
      return errno;
    }
    if (got == 0) {
      return 0;
    }
    for (ssize_t i = 0; i < got; ++i) {
      const LineStep step = line.Next(block[i]);
      if (step != LineStep::Take) {
        const ssize_t taken = step == LineStep::TakeLast ? i + 1 : i;
        if (lseek(fd, taken - got, SEEK_CUR) < 0) {
          return errno;
        }
        return 0;
      }
    }
  }
}

// A pipe or a terminal cannot give anything back, so it is read one character at a time and
// never past the line end. The one character that is lost is the one that shows a line has
// ended without being part of it: the character after a lone CR, or a Ctrl-Z.
int SkipLineStream(int fd) {
  LineEnd line;
  for (;;) {
    char c;
    const ssize_t got = ReadSome(fd, &c, 1);
    if (got < 0) {
      return errno;
    }
    if (got == 0 || line.Next(c) != LineStep::Take) {
      return 0;
    }
  }
}

}  // namespace

int SkipLine(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    return errno;
  }
  return S_ISREG(status.st_mode) ? SkipLineSeekable(fd) : SkipLineStream(fd);
}
