// Reading a line from file descriptors: the inputs of the shared table, inputs that deliver
// packets, and reads that fail.
#include "line_reader.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "line_sources.h"
#include "streams_posix.h"
#include "target.h"

namespace {

std::string LeftInFile(const std::string& input) {
  FILE* file = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), file);
  std::fflush(file);
  const int fd = fileno(file);
  lseek(fd, 0, SEEK_SET);
  EXPECT_EQ(SkipLine(fd), 0);
  std::string rest = ReadAll(fd);
  std::fclose(file);
  return rest;
}

// Skips one line while a thread writes input to writeEnd and closes it.
std::string LeftAfterWriter(int readEnd, int writeEnd, const std::string& input) {
  std::thread writer([&] {
    WriteAll(writeEnd, input);
    close(writeEnd);
  });
  EXPECT_EQ(SkipLine(readEnd), 0);
  // The rest is read blocking, whatever the line was read with.
  fcntl(readEnd, F_SETFL, fcntl(readEnd, F_GETFL) & ~O_NONBLOCK);
  std::string rest = ReadAll(readEnd);
  writer.join();
  close(readEnd);
  return rest;
}

std::string LeftInPipe(const std::string& input) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  return LeftAfterWriter(ends[0], ends[1], input);
}

// Left non-blocking by whoever handed it over: the reader waits for the writer all the same.
std::string LeftInNonBlockingPipe(const std::string& input) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  return LeftAfterWriter(ends[0], ends[1], input);
}

// A named pipe (FIFO), opened as a shell's redirection opens one.
std::string LeftInNamedPipe(const std::string& input) {
  char directory[] = "/tmp/vlakna-fifo-XXXXXX";
  EXPECT_NE(mkdtemp(directory), nullptr);
  const std::string name = std::string(directory) + "/fifo";
  EXPECT_EQ(mkfifo(name.c_str(), 0600), 0);
  // Opening either end waits for the other: the read end without waiting, then the write end.
  const int readEnd = open(name.c_str(), O_RDONLY | O_NONBLOCK);
  const int writeEnd = open(name.c_str(), O_WRONLY);
  unlink(name.c_str());
  rmdir(directory);
  fcntl(readEnd, F_SETFL, fcntl(readEnd, F_GETFL) & ~O_NONBLOCK);
  return LeftAfterWriter(readEnd, writeEnd, input);
}

std::string LeftInSocket(const std::string& input) {
  int ends[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  return LeftAfterWriter(ends[0], ends[1], input);
}

// A peek offset (SO_PEEK_OFF), set by whoever handed the socket over, makes a peek start past the
// head; the reader still looks from the head, and leaves the setting in place.
void SetPeekOffset(int fd, int offset) {
  EXPECT_EQ(setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset), 0);
}

int PeekOffset(int fd) {
  int offset = -2;
  socklen_t size = sizeof offset;
  EXPECT_EQ(getsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &offset, &size), 0);
  return offset;
}

std::string LeftInSocketWithAPeekOffset(const std::string& input) {
  int ends[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  SetPeekOffset(ends[0], 1);
  return LeftAfterWriter(ends[0], ends[1], input);
}

}  // namespace

const std::vector<LineSource> kLineSources = [] {
  std::vector<LineSource> sources = {
      {"file", LeftInFile},
      {"pipe", LeftInPipe},
      {"non-blocking pipe", LeftInNonBlockingPipe},
      {"named pipe", LeftInNamedPipe},
      {"socket", LeftInSocket},
  };
  if (kPeekOffsets) sources.push_back({"socket with a peek offset", LeftInSocketWithAPeekOffset});
  return sources;
}();

namespace {

// Inputs that deliver packets: each read takes one packet, and throws away what it does not ask
// for. The reader takes the packets up to the one that ends the line, whole, and leaves every
// packet after it whole; what the line's last packet holds after the line end is lost with it.
struct PacketCase {
  const char* name;
  std::vector<std::string> packets;
  std::string left;
  // A datagram socket has no end of input: only inputs whose line ends are read from one.
  bool endsTheLine = true;

  friend void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }
};

const std::string kPastTheBlock(20000, 'x');  // one packet larger than the readers' blocks
const std::string kPage(4096, 'p');

const PacketCase kPacketCases[] = {
    {"RestOfTheLastPacketIsLost", {"a\nrest1", "next\n"}, "next\n"},
    {"LineEndAtThePacketsEnd", {"a\n", "b\n"}, "b\n"},
    {"LineOverSeveralPackets", {"ab", "c", "d\nrest", "next\n"}, "next\n"},
    {"LoneCarriageReturnEndsAPacketAndTheNextStaysWhole", {"a\r", "Xrest"}, "Xrest"},
    {"CarriageReturnThenLineFeedInTheNextPacket", {"a\r", "\nrest", "next\n"}, "next\n"},
    {"CtrlZStartingAPacketLeavesItWhole",
     {"a",
      "\x1a"
      "b\n"},
     "\x1a"
     "b\n"},
    {"CtrlZInsideAPacketEndsTheLine",
     {"a\x1a"
      "b\n",
      "next\n"},
     "next\n"},
    {"LineEndInAPacketPastTheBlock", {kPastTheBlock + "\nrest", "next\n"}, "next\n"},
    {"LinePastTheBlockEndsInTheNextPacket", {kPastTheBlock, "\nrest", "next\n"}, "next\n"},
    // Packets of a page each: the reader's first block holds the line's last packet only in part.
    {"LineEndPastWhatTheBlockHoldsOfAPacket",
     {"ab", kPage, kPage, kPage, std::string(4094, 'x') + "\n", "next\n"},
     "next\n"},
    // An empty packet is part of the line, whose end is still to come; no end of input.
    {"EmptyPacketFirst", {"", "ab\n", "next\n"}, "next\n"},
    {"EmptyPacketInsideTheLine", {"ab", "", "c\n", "next\n"}, "next\n"},
    {"EmptyPacketsOnly", {"", ""}, "", false},
    {"EmptyPacketThenTheEnd", {"ab", ""}, "", false},
    {"EmptyInput", {}, "", false},
    {"NoLineEnd", {"abc", "def"}, "", false},
};

// Writes each packet with a write of its own, all before the line is read, so that the reader's
// first look finds them all; closes the writer and skips one line. Returns what the next reader
// gets, packet after packet.
std::string LeftAfterPackets(int readEnd, int writeEnd, const std::vector<std::string>& packets,
                             bool hasEnd) {
  for (const std::string& packet : packets) {
    EXPECT_EQ(write(writeEnd, packet.data(), packet.size()), static_cast<ssize_t>(packet.size()));
  }
  close(writeEnd);
  EXPECT_EQ(SkipLine(readEnd), 0);
  // Without an end of input the rest is what is there once the writer is done.
  if (!hasEnd) {
    fcntl(readEnd, F_SETFL, fcntl(readEnd, F_GETFL) | O_NONBLOCK);
  }
  std::string rest;
  char buffer[65536];  // room for any packet here: each read takes one whole
  for (ssize_t got; (got = read(readEnd, buffer, sizeof buffer)) > 0;) {
    rest.append(buffer, static_cast<std::size_t>(got));
  }
  close(readEnd);
  return rest;
}

class PacketReading : public testing::TestWithParam<PacketCase> {};

// A pipe in packet mode splits a write of more than a page into packets of a page each.
TEST_P(PacketReading, FromAPacketModePipe) {
  const PacketCase& c = GetParam();
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_DIRECT), 0);
  EXPECT_EQ(LeftAfterPackets(ends[0], ends[1], c.packets, true), c.left);
}

TEST_P(PacketReading, FromASeqpacketSocket) {
  const PacketCase& c = GetParam();
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
  EXPECT_EQ(LeftAfterPackets(ends[0], ends[1], c.packets, true), c.left);
}

TEST_P(PacketReading, FromADatagramSocket) {
  const PacketCase& c = GetParam();
  if (!c.endsTheLine) {
    GTEST_SKIP() << "a datagram socket has no end of input to stop at";
  }
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, ends), 0);
  EXPECT_EQ(LeftAfterPackets(ends[0], ends[1], c.packets, false), c.left);
}

// With a peek offset, each peek would start where the one before it ended.
TEST_P(PacketReading, FromPacketSocketsWithAPeekOffset) {
  const PacketCase& c = GetParam();
  if (!kPeekOffsets) {
    GTEST_SKIP() << "no socket peek offsets here";
  }
  for (const int type : {SOCK_SEQPACKET, SOCK_DGRAM}) {
    if (type == SOCK_DGRAM && !c.endsTheLine) continue;  // no end of input to stop at
    SCOPED_TRACE(type == SOCK_DGRAM ? "datagram" : "seqpacket");
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, type, 0, ends), 0);
    SetPeekOffset(ends[0], 0);
    for (const std::string& packet : c.packets) {
      EXPECT_EQ(write(ends[1], packet.data(), packet.size()), static_cast<ssize_t>(packet.size()));
    }
    close(ends[1]);
    EXPECT_EQ(SkipLine(ends[0]), 0);
    EXPECT_EQ(PeekOffset(ends[0]), 0);
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    std::string rest;
    char buffer[65536];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) {
      rest.append(buffer, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    EXPECT_EQ(rest, c.left);
  }
}

// A datagram socket whose reading side is shut down reads as ended, however many empty packets
// came before: the reader stops there, and does not wait or take the shutdown for a packet.
TEST(PacketReadingEnd, DatagramSocketShutDownForReading) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, ends), 0);
  for (const char* packet : {"ab", "", "c", "", "d"}) {
    EXPECT_EQ(write(ends[1], packet, std::strlen(packet)),
              static_cast<ssize_t>(std::strlen(packet)));
  }
  ASSERT_EQ(shutdown(ends[0], SHUT_RD), 0);
  EXPECT_EQ(SkipLine(ends[0]), 0);
  // Once the packets are gone a look without waiting finds none; an empty one would show as 0.
  char buffer[16];
  int left = 0;
  while (left < 10 && recv(ends[0], buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++left;
  EXPECT_EQ(left, 0) << "packets left unread";
  close(ends[0]);
  close(ends[1]);
}

// A system that answers for a peek offset and then refuses to set one, as qemu does for sparc64:
// setsockopt of SO_PEEK_OFF fails with ENOPROTOOPT while refusePeekOffset is set. The reader
// reads as on a system without peek offsets.
bool refusePeekOffset = false;

}  // namespace

extern "C" int setsockopt(int fd, int level, int name, const void* value, socklen_t size) {
  using Call = int (*)(int, int, int, const void*, socklen_t);
  static const Call real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "setsockopt"));
  if (refusePeekOffset && level == SOL_SOCKET && name == SO_PEEK_OFF) {
    errno = ENOPROTOOPT;
    return -1;
  }
  return real(fd, level, name, value, size);
}

namespace {

TEST(PeekOffsetRefused, IsNoReadError) {
  if (!kPeekOffsets) {
    GTEST_SKIP() << "no socket peek offsets here";
  }
  for (const int type : {SOCK_STREAM, SOCK_SEQPACKET}) {
    SCOPED_TRACE(type == SOCK_STREAM ? "stream" : "seqpacket");
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, type, 0, ends), 0);
    SetPeekOffset(ends[0], 0);  // the reader finds one, at the head
    for (const char* packet : {"ab\n", "next\n"}) {
      EXPECT_EQ(write(ends[1], packet, std::strlen(packet)),
                static_cast<ssize_t>(std::strlen(packet)));
    }
    close(ends[1]);
    refusePeekOffset = true;
    const int error = SkipLine(ends[0]);
    refusePeekOffset = false;
    EXPECT_EQ(error, 0) << std::strerror(error);
    EXPECT_EQ(ReadAll(ends[0]), "next\n");
    close(ends[0]);
  }
}

INSTANTIATE_TEST_SUITE_P(Packets, PacketReading, testing::ValuesIn(kPacketCases),
                         [](const testing::TestParamInfo<PacketCase>& info) {
                           return std::string(info.param.name);
                         });

// Stream sockets whose peer is gone with an error: the look-ahead's failure is the read's, and
// the kernel reports it only once, so a reader that read on after it would see the end of input.
struct SocketErrorCase {
  const char* name;
  int (*reader)();  // the socket to read from, its error pending once it has shown "abc"

  friend void PrintTo(const SocketErrorCase& c, std::ostream* os) { *os << c.name; }
};

// A TCP peer on the loopback address that sends "abc" and resets the connection.
int TcpPeerThatResets() {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(listen(listener, 1), 0);
  EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const int reader = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(connect(reader, reinterpret_cast<sockaddr*>(&address), size), 0);
  const int peer = accept(listener, nullptr, nullptr);
  close(listener);
  WriteAll(peer, "abc");
  const linger reset{1, 0};  // closing then sends a reset
  EXPECT_EQ(setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  close(peer);
  // Once the reset has arrived: a guard against a hang, not a measure of speed.
  pollfd arrived{reader, POLLIN, 0};
  for (int i = 0; i < 100 && !(arrived.revents & POLLERR); ++i) poll(&arrived, 1, 100);
  return reader;
}

// A socket pair whose peer closes with data that it never read.
int SocketPairPeerClosesWithDataUnread() {
  int ends[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  WriteAll(ends[0], "never read");
  WriteAll(ends[1], "abc");
  close(ends[1]);
  return ends[0];
}

const SocketErrorCase kSocketErrorCases[] = {
    {"TcpPeerThatResets", TcpPeerThatResets},
    {"SocketPairPeerClosesWithDataUnread", SocketPairPeerClosesWithDataUnread},
};

class SocketErrors : public testing::TestWithParam<SocketErrorCase> {};

TEST_P(SocketErrors, AreTheReadsErrorWithItsNumber) {
  const int reader = GetParam().reader();
  EXPECT_EQ(SkipLine(reader), ECONNRESET);
  close(reader);
}

INSTANTIATE_TEST_SUITE_P(Reset, SocketErrors, testing::ValuesIn(kSocketErrorCases),
                         [](const testing::TestParamInfo<SocketErrorCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(LineReadingFailure, RefusedReadReportsErrno) {
  const int directory = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  EXPECT_EQ(SkipLine(directory), EISDIR);
  close(directory);
  EXPECT_EQ(SkipLine(directory), EBADF);
}

}  // namespace
