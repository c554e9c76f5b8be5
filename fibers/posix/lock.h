// A held pthread mutex, for the fiber layer's own locks: std::mutex would make the program
// need the C++ library, for the exception its lock may throw.
#pragma once

#include <pthread.h>

class Lock {
 public:
  // A mutex made with PTHREAD_MUTEX_INITIALIZER cannot fail to lock or unlock here: it is never
  // locked twice by one thread, nor unlocked by another.
  explicit Lock(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
  ~Lock() { pthread_mutex_unlock(&mutex_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pthread_mutex_t& mutex_;
};
