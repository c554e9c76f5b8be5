// A Windows program that ends by a Unix signal under wine, as a program that the system kills
// does: it asks the Linux kernel itself, past wine, to send it SIGKILL. For the check that the
// emulator's exit status is the program's own. x86-64 only; a status of 1 says it lived on.
int main() {
  long pid;
  asm volatile("syscall" : "=a"(pid) : "a"(39L) : "rcx", "r11", "memory");  // getpid
  long result;
  asm volatile("syscall" : "=a"(result) : "a"(62L), "D"(pid), "S"(9L) : "rcx", "r11", "memory");
  return 1;
}
