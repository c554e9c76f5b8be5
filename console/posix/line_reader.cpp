// Reading one line from a file descriptor without taking what follows it: in blocks wherever the
// system lets a reader look ahead, one character at a time where it does not, and a packet at a
// time from sockets that deliver packets. Nothing read is ever given back: what is taken is
// exactly the line, so no failure can leave the input read past it.
#include "line_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "descriptor.h"
#include "line_end.h"

namespace {

// Static, like the error report: reading a line needs little stack.
char block[kLineBlockSize];

// What a reader that looks ahead returns when the look-ahead was refused: the line is then
// read on without it, from where the look-ahead left it. Never an errno.
constexpr int kLookAheadRefused = -1;

// The errors with which a system refuses a way of looking ahead, rather than failing to read:
// the call or its flag is not supported here (a kernel, an emulator, a file system), or a sandbox
// forbids it. Any other error is the input's own, and the read's.
bool RefusesLookAhead(int error) {
  switch (error) {
    case ENOSYS:
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
    case EINVAL:
    case ESPIPE:
    case EPERM:
    case EACCES:
      return true;
    default:
      return false;
  }
}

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

// Looks ahead with peek, which shows what the input holds without taking it, and then takes
// exactly as much as belongs to the line. peek returns how many characters it put into block,
// 0 at the end of input, or -1 with errno set.
template <typename Peek>
int SkipLineLookingAhead(int fd, LineEnd& line, Peek peek) {
  for (;;) {
    const ssize_t seen = peek();
    if (seen <= 0) {
      return seen == 0 ? 0 : RefusesLookAhead(errno) ? kLookAheadRefused : errno;
    }
    const ssize_t length = line.LengthIn(block, static_cast<std::size_t>(seen));
    const int error = Consume(fd, static_cast<std::size_t>(length >= 0 ? length : seen));
    if (error != 0 || length >= 0) {
      return error;
    }
  }
}

// A seekable input is looked into with pread at the file offset, which pread leaves where it
// is; the reads that take the line move it, for the next reader of the same open file too.
int SkipLineByPread(int fd, off_t offset, LineEnd& line) {
  return SkipLineLookingAhead(fd, line, [&] {
    const ssize_t seen = Retry(fd, POLLIN, [&] { return pread(fd, block, sizeof block, offset); });
    // What the reads take next starts where this look ended, if all of it is the line's.
    offset += seen > 0 ? seen : 0;
    return seen;
  });
}

// tee(2) copies what a pipe holds into another pipe without taking it from the first: into a
// private pipe, from which block is filled. It waits, as a read would, while the pipe is empty
// and has a writer, and returns 0 once it is empty and has none.
ssize_t TeeSome(int fd, int lookAhead[2], std::size_t size) {
  return Retry(fd, POLLIN, [&] { return tee(fd, lookAhead[1], size, 0); });
}

// A pipe in packet mode gives what was copied back a packet a read, and tee cuts the last packet
// it copies when block is full: only the whole packets before it are looked at, lest the reads
// that take the line take the cut packet and throw away what was not looked at.
int SkipLineByTee(int fd, LineEnd& line, int lookAhead[2]) {
  return SkipLineLookingAhead(fd, line, [&]() -> ssize_t {
    const ssize_t copied = TeeSome(fd, lookAhead, sizeof block);
    ssize_t got = 0, lastRead = 0;
    while (got < copied) {
      const ssize_t part =
          ReadSome(lookAhead[0], block + got, static_cast<std::size_t>(copied - got));
      if (part <= 0) {
        errno = EINVAL;  // the private pipe holds what was copied: this does not happen
        return -1;
      }
      lastRead = got;
      got += part;
    }
    return lastRead > 0 && copied == static_cast<ssize_t>(sizeof block) ? lastRead : copied;
  });
}

// A socket's peek offset (SO_PEEK_OFF), which whoever handed the socket over may have set, makes
// each peek start where the one before it ended. Each peek here starts at the head: the offset is
// set to 0 for it and put back after it. The reads that take the line then move it back, as they
// move it for any reader. Returns what recv returned, or -1 with errno set.
ssize_t PeekAtHead(int fd, char* data, std::size_t size, int flags) {
  int offset = -1;
  socklen_t length = sizeof offset;
  bool hasOffset = getsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &offset, &length) == 0 && offset >= 0;
  const int head = 0;
  if (hasOffset && setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &head, sizeof head) != 0) {
    // An emulator may answer the question and then refuse the setting it does not have (qemu
    // for sparc64): no peek offset here after all, as on a system without them.
    if (errno != ENOPROTOOPT) {
      return -1;
    }
    hasOffset = false;
  }
  const ssize_t seen = Retry(fd, POLLIN, [&] { return recv(fd, data, size, MSG_PEEK | flags); });
  if (hasOffset) {
    const int error = errno;
    setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset);
    errno = error;
  }
  return seen;
}

int SkipLineByPeek(int fd, LineEnd& line) {
  return SkipLineLookingAhead(fd, line, [&] { return PeekAtHead(fd, block, sizeof block, 0); });
}

// Where nothing can be looked ahead at, the input is read one character at a time, never past the
// line end. The one character that is lost is the one that shows a line has ended without being
// part of it: a Ctrl-Z, or the character after a lone CR, which a terminal never reads, since a
// CR ends the line there at once.
int SkipLineByCharacter(int fd, LineEnd& line) {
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

// Sockets that deliver packets: datagram and seqpacket sockets. Each read takes one packet, and a
// read shorter than the packet throws the rest of it away, so a packet is looked at whole and then
// taken whole, or left whole. What a packet holds after the line's end is lost with it: nothing can
// give it back.

// One look at the packet at the head of the input, without taking it: in block when it fits,
// otherwise in pages mapped for it alone (a datagram may be far larger than block), which hold
// nothing committed until it is read. size is the whole packet's: 0 at the end of input, -1 with
// errno set when it could not be looked at.
struct PacketSeen {
  char* data;
  ssize_t size;
};

PacketSeen PeekAtPacket(int fd) {
  // A socket tells the size of the packet at its head when asked with MSG_TRUNC.
  const ssize_t size = PeekAtHead(fd, block, sizeof block, MSG_TRUNC);
  if (size <= static_cast<ssize_t>(sizeof block)) {
    return {block, size};
  }
  void* pages = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (pages == MAP_FAILED) {
    return {nullptr, -1};
  }
  char* data = static_cast<char*>(pages);
  const ssize_t seen = PeekAtHead(fd, data, static_cast<std::size_t>(size), 0);
  if (seen < 0) {
    const int error = errno;
    munmap(data, static_cast<std::size_t>(size));
    errno = error;
    return {nullptr, -1};
  }
  return {data, size};
}

void Release(const PacketSeen& seen) {
  if (seen.data != block && seen.data != nullptr) {
    munmap(seen.data, static_cast<std::size_t>(seen.size));
  }
}

// A look that sees nothing sees an empty packet, which is no end of input, or the end of input:
// the peer's close of a seqpacket socket, or a reading side shut down. Only a packet comes with
// a receive time, which the socket hands over while it is asked to (SO_TIMESTAMP): the look is
// made again asking for it, and the setting put back. Returns 1 for an empty packet, 0 for the
// end of input (also where the socket cannot tell: the one answer that cannot wait forever), -1
// with errno set when the look failed.
int EmptyPacketAtHead(int fd) {
  int timestamps = 0;
  socklen_t length = sizeof timestamps;
  if (getsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &timestamps, &length) != 0) {
    return 0;
  }
  const int on = 1;
  if (timestamps == 0 && setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on) != 0) {
    return 0;
  }
  char byte;
  iovec data{&byte, 0};
  alignas(cmsghdr) char control[256];
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t seen = Retry(fd, POLLIN, [&] { return recvmsg(fd, &message, MSG_PEEK); });
  const int error = errno;
  if (timestamps == 0) {
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &timestamps, sizeof timestamps);
  }
  if (seen < 0) {
    errno = error;
    return -1;
  }
  return message.msg_controllen > 0 || (message.msg_flags & MSG_CTRUNC) != 0 ? 1 : 0;
}

// Looks at each packet whole and takes the packets up to the one that ends the line: a packet
// that starts after the line's end (with the Ctrl-Z, or with what follows a lone CR other than LF)
// is left whole, and an empty packet is taken, as part of the line. Nothing can read such a
// socket without looking at a packet before taking it, so a look that fails is the read's
// failure.
int SkipLineByPacketPeek(int fd, LineEnd& line) {
  for (;;) {
    const PacketSeen seen = PeekAtPacket(fd);
    if (seen.size < 0) {
      return errno;
    }
    if (seen.size == 0) {
      const int empty = EmptyPacketAtHead(fd);
      if (empty <= 0) {
        return empty < 0 ? errno : 0;
      }
      // recv, not read: a read that asks for nothing takes nothing from a socket.
      if (Retry(fd, POLLIN, [&] { return recv(fd, block, 0, 0); }) < 0) {
        return errno;
      }
      continue;
    }
    const std::ptrdiff_t length = line.LengthIn(seen.data, static_cast<std::size_t>(seen.size));
    int error = 0;
    if (length != 0) {
      // One read takes the whole packet, however little of it it asks for. Asking for no more
      // than the line also keeps the rest where a writer did not make packets after all.
      const std::size_t take = static_cast<std::size_t>(length > 0 ? length : seen.size);
      error = ReadSome(fd, seen.data, take) < 0 ? errno : 0;
    }
    Release(seen);
    if (error != 0 || length >= 0) {
      return error;
    }
  }
}

// A pipe is looked into through a private pipe. One that tee refuses (a kernel or an emulator
// without it, a sandbox that forbids it), or that no private pipe can be had for, is read on a
// character at a time, from where the look-ahead left the line.
//
// A pipe in packet mode is read the same way: only its writer knows that it makes packets. tee
// copies the packets as packets, and the reads that take the line take each packet whole but
// the last, which ends the line, as long as block holds a packet whole: a packet is never larger
// than a page, and a page of 4 or 16 KiB fits. Read a character at a time, each packet loses all
// but its first character.
int SkipLineFromPipe(int fd, LineEnd& line) {
  int lookAhead[2];
  int error = kLookAheadRefused;
  if (pipe2(lookAhead, O_CLOEXEC) == 0) {
    error = SkipLineByTee(fd, line, lookAhead);
    close(lookAhead[0]);
    close(lookAhead[1]);
  }
  return error == kLookAheadRefused ? SkipLineByCharacter(fd, line) : error;
}

int SkipLineFromSocket(int fd, LineEnd& line) {
  int type = SOCK_STREAM;
  socklen_t size = sizeof type;
  getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size);
  if (type == SOCK_DGRAM || type == SOCK_SEQPACKET) {
    return SkipLineByPacketPeek(fd, line);
  }
  const int error = SkipLineByPeek(fd, line);
  return error == kLookAheadRefused ? SkipLineByCharacter(fd, line) : error;
}

// A seekable input that refuses pread is read on a character at a time.
int SkipLineFromSeekable(int fd, off_t offset, LineEnd& line) {
  const int error = SkipLineByPread(fd, offset, line);
  return error == kLookAheadRefused ? SkipLineByCharacter(fd, line) : error;
}

}  // namespace

// Whether the input can seek decides whether it is looked into with pread, not its type: a
// regular file may refuse to seek (a kernel's tracing pipe), a block device seeks. A character
// device is read a character at a time even where it accepts a seek: many accept one and ignore
// it.
int SkipLine(int fd) {
  struct stat status;
  if (StatusOf(fd, status) != 0) {
    return errno;
  }
  if (isatty(fd)) {
    LineEnd line(LineEnd::Terminal);
    return SkipLineByCharacter(fd, line);
  }
  LineEnd line;
  if (!S_ISCHR(status.st_mode)) {
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    if (offset >= 0) {
      return SkipLineFromSeekable(fd, offset, line);
    }
  }
  if (S_ISFIFO(status.st_mode)) {
    return SkipLineFromPipe(fd, line);
  }
  if (S_ISSOCK(status.st_mode)) {
    return SkipLineFromSocket(fd, line);
  }
  return SkipLineByCharacter(fd, line);
}
