// Reading one line from a file descriptor without taking what follows it: in blocks wherever the
// system lets a reader look ahead or give back, one character at a time where it does not.
#include "line_reader.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "descriptor.h"
#include "line_end.h"

namespace {

// Static, like the error report: reading a line needs little stack.
char block[16384];

ssize_t ReadSome(int fd, char* buffer, std::size_t size) {
  return Retry(fd, POLLIN, [&] { return read(fd, buffer, size); });
}

// Takes size characters that are known to be there. Returns 0 or errno.
int Consume(int fd, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ReadSome(fd, block, size < sizeof block ? size : sizeof block);
    if (got <= 0) {
      return got < 0 ? errno : 0;
    }
    size -= static_cast<std::size_t>(got);
  }
  return 0;
}

// A regular file can be read ahead in blocks: what was read past the line is given back by
// moving the file offset back, which the next reader of the same open file shares.
int SkipLineSeekable(int fd) {
  LineEnd line;
  for (;;) {
    const ssize_t got = ReadSome(fd, block, sizeof block);
    if (got <= 0) {
      return got < 0 ? errno : 0;
    }
    const ssize_t length = line.LengthIn(block, static_cast<std::size_t>(got));
    if (length >= 0) {
      return lseek(fd, length - got, SEEK_CUR) < 0 ? errno : 0;
    }
  }
}

// Looks ahead with peek, which shows what the input holds without taking it, and then takes
// exactly as much as belongs to the line. peek returns how many characters it put into block,
// 0 at the end of input, or -1 with errno set.
template <typename Peek>
int SkipLineLookingAhead(int fd, Peek peek) {
  LineEnd line;
  for (;;) {
    const ssize_t seen = peek();
    if (seen <= 0) {
      return seen < 0 ? errno : 0;
    }
    const ssize_t length = line.LengthIn(block, static_cast<std::size_t>(seen));
    const int error = Consume(fd, static_cast<std::size_t>(length >= 0 ? length : seen));
    if (error != 0 || length >= 0) {
      return error;
    }
  }
}

// tee(2) copies what a pipe holds into another pipe without taking it from the first: into a
// private pipe, from which block is filled. It waits, as a read would, while the pipe is empty
// and has a writer, and returns 0 once it is empty and has none.
int SkipLinePipe(int fd, int lookAhead[2]) {
  return SkipLineLookingAhead(fd, [&]() -> ssize_t {
    const ssize_t copied =
        Retry(fd, POLLIN, [&] { return tee(fd, lookAhead[1], sizeof block, 0); });
    ssize_t got = 0;
    while (got < copied) {
      const ssize_t part =
          ReadSome(lookAhead[0], block + got, static_cast<std::size_t>(copied - got));
      if (part <= 0) {
        return -1;  // the private pipe holds what was copied: this does not happen
      }
      got += part;
    }
    return copied;
  });
}

int SkipLineSocket(int fd) {
  return SkipLineLookingAhead(fd, [&] {
    return Retry(fd, POLLIN, [&] { return recv(fd, block, sizeof block, MSG_PEEK); });
  });
}

// Where nothing can be looked ahead at or given back, the input is read one character at a time,
// never past the line end. The one character that is lost is the one that shows a line has ended
// without being part of it: a Ctrl-Z, or the character after a lone CR, which a terminal never
// reads, since a CR ends the line there at once.
int SkipLineByCharacter(int fd, LineEnd line) {
  for (;;) {
    char c;
    const ssize_t got = ReadSome(fd, &c, 1);
    if (got <= 0) {
      return got < 0 ? errno : 0;
    }
    if (line.Next(c) != LineStep::Take) {
      return 0;
    }
  }
}

// A pipe that tee cannot copy from (a kernel or an emulator without it), or that no private pipe
// can be had for, is read one character at a time. tee refuses from its first call, before
// anything has been taken.
int SkipLineFromPipe(int fd) {
  int lookAhead[2];
  int error = ENOSYS;
  if (pipe2(lookAhead, O_CLOEXEC) == 0) {
    error = SkipLinePipe(fd, lookAhead);
    close(lookAhead[0]);
    close(lookAhead[1]);
  }
  if (error == EINVAL || error == ENOSYS) {
    error = SkipLineByCharacter(fd, LineEnd());
  }
  return error;
}

}  // namespace

int SkipLine(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    return errno;
  }
  if (S_ISREG(status.st_mode)) {
    return SkipLineSeekable(fd);
  }
  if (S_ISFIFO(status.st_mode)) {
    return SkipLineFromPipe(fd);
  }
  if (S_ISSOCK(status.st_mode)) {
    return SkipLineSocket(fd);
  }
  return SkipLineByCharacter(fd, LineEnd(isatty(fd) ? LineEnd::Terminal : LineEnd::Stream));
}
