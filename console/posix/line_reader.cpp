// Reading one line from a file descriptor without taking what follows it: in blocks wherever the
// system lets a reader look ahead or give back, one character at a time where it does not, and a
// packet at a time from sockets that deliver packets.
#include "line_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "descriptor.h"
#include "line_end.h"

namespace {

// Static, like the error report: reading a line needs little stack.
char block[16384];

// What a reader that looks ahead returns when the look-ahead was refused: the line is then
// read on without it, from where the look-ahead left it. Never an errno.
constexpr int kLookAheadRefused = -1;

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

// A seekable input can be read ahead in blocks: what was read past the line is given back by
// moving the file offset back, which the next reader of the same open file shares.
int SkipLineSeekable(int fd, LineEnd& line) {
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
// 0 at the end of input, or -1 when the system refused to show them.
template <typename Peek>
int SkipLineLookingAhead(int fd, LineEnd& line, Peek peek) {
  for (;;) {
    const ssize_t seen = peek();
    if (seen <= 0) {
      return seen < 0 ? kLookAheadRefused : 0;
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
ssize_t TeeSome(int fd, int lookAhead[2], std::size_t size) {
  return Retry(fd, POLLIN, [&] { return tee(fd, lookAhead[1], size, 0); });
}

// A pipe in packet mode gives what was copied back a packet a read, and tee cuts the last packet
// it copies when block is full: only the whole packets before it are looked at, lest the reads
// that take the line take the cut packet and throw away what was not looked at.
int SkipLinePipe(int fd, LineEnd& line, int lookAhead[2]) {
  return SkipLineLookingAhead(fd, line, [&]() -> ssize_t {
    const ssize_t copied = TeeSome(fd, lookAhead, sizeof block);
    ssize_t got = 0, lastRead = 0;
    while (got < copied) {
      const ssize_t part =
          ReadSome(lookAhead[0], block + got, static_cast<std::size_t>(copied - got));
      if (part <= 0) {
        return -1;  // the private pipe holds what was copied: this does not happen
      }
      lastRead = got;
      got += part;
    }
    return lastRead > 0 && copied == static_cast<ssize_t>(sizeof block) ? lastRead : copied;
  });
}

int SkipLineSocket(int fd, LineEnd& line) {
  return SkipLineLookingAhead(fd, line, [&] {
    return Retry(fd, POLLIN, [&] { return recv(fd, block, sizeof block, MSG_PEEK); });
  });
}

// Where nothing can be looked ahead at or given back, the input is read one character at a time,
// never past the line end. The one character that is lost is the one that shows a line has ended
// without being part of it: a Ctrl-Z, or the character after a lone CR, which a terminal never
// reads, since a CR ends the line there at once.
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

// A packet to look at: in block when it fits, otherwise in pages mapped for it alone (a
// datagram may be far larger than block), which hold nothing committed until it is read.
class PacketBuffer {
 public:
  PacketBuffer() = default;
  PacketBuffer(const PacketBuffer&) = delete;
  PacketBuffer& operator=(const PacketBuffer&) = delete;
  ~PacketBuffer() {
    if (data_ != block) {
      munmap(data_, size_);
    }
  }

  // Room for size bytes, or nullptr with errno set.
  char* Room(std::size_t size) {
    if (size <= sizeof block) {
      return block;
    }
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) {
      return nullptr;
    }
    data_ = static_cast<char*>(mapped);
    size_ = size;
    return data_;
  }

 private:
  char* data_ = block;
  std::size_t size_ = 0;
};

// One look at the packet at the head of the input, without taking it.
struct PacketSeen {
  char* data;
  ssize_t size;  // the whole packet's; 0 at the end of input; -1 refused, with errno set
};

// Looks at each packet whole, with peek, and takes the packets up to the one that ends the line:
// a packet that starts after the line's end (with the Ctrl-Z, or with what follows a lone CR
// other than LF) is left whole. peek(buffer) shows the packet at the head.
template <typename Peek>
int SkipLinePackets(int fd, LineEnd& line, Peek peek) {
  for (;;) {
    PacketBuffer buffer;
    const PacketSeen seen = peek(buffer);
    if (seen.size <= 0) {
      return seen.size < 0 ? kLookAheadRefused : 0;
    }
    const std::ptrdiff_t length = line.LengthIn(seen.data, static_cast<std::size_t>(seen.size));
    if (length == 0) {
      return 0;
    }
    // One read takes the whole packet, however little of it it asks for. Asking for no more than
    // the line also keeps the rest where a writer did not make packets after all.
    if (ReadSome(fd, seen.data, static_cast<std::size_t>(length > 0 ? length : seen.size)) < 0) {
      return errno;
    }
    if (length > 0) {
      return 0;
    }
  }
}

// A socket tells the size of the packet at its head when asked with MSG_TRUNC.
int SkipLinePacketSocket(int fd, LineEnd& line) {
  return SkipLinePackets(fd, line, [&](PacketBuffer& buffer) -> PacketSeen {
    const auto peek = [&](char* data, std::size_t size, int flags) {
      return Retry(fd, POLLIN, [&] { return recv(fd, data, size, MSG_PEEK | flags); });
    };
    const ssize_t size = peek(block, sizeof block, MSG_TRUNC);
    if (size <= static_cast<ssize_t>(sizeof block)) {
      return {block, size};
    }
    char* data = buffer.Room(static_cast<std::size_t>(size));
    if (data == nullptr) {
      return {nullptr, -1};
    }
    return {data, peek(data, static_cast<std::size_t>(size), 0)};
  });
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
    error = SkipLinePipe(fd, line, lookAhead);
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
    // Nothing can read such a socket without looking at a packet before taking it whole.
    const int error = SkipLinePacketSocket(fd, line);
    return error == kLookAheadRefused ? errno : error;
  }
  const int error = SkipLineSocket(fd, line);
  return error == kLookAheadRefused ? SkipLineByCharacter(fd, line) : error;
}

}  // namespace

// Whether the input can seek decides whether it is read in blocks, not its type: a regular file
// may refuse to seek (a kernel's tracing pipe), a block device seeks. A character device is read
// a character at a time even where it accepts a seek: many accept one and ignore it.
int SkipLine(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    return errno;
  }
  if (isatty(fd)) {
    LineEnd line(LineEnd::Terminal);
    return SkipLineByCharacter(fd, line);
  }
  LineEnd line;
  if (!S_ISCHR(status.st_mode) && lseek(fd, 0, SEEK_CUR) >= 0) {
    return SkipLineSeekable(fd, line);
  }
  if (S_ISFIFO(status.st_mode)) {
    return SkipLineFromPipe(fd, line);
  }
  if (S_ISSOCK(status.st_mode)) {
    return SkipLineFromSocket(fd, line);
  }
  return SkipLineByCharacter(fd, line);
}
