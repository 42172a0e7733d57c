#pragma once
// The 256-byte argument block of one numbered view command: values pushed one after
// another (int 4 bytes, double and pointer 8 bytes, native order, no tags) and popped back
// in the same order; the handler may rewind and push results for the sender.
#include <cstddef>
#include <cstdint>

/// Every push and pop is checked against the end of the block: an overrun writes nothing,
/// pops null and leaves the buffer failed (Failed), which fails the command.
/// Threads: one synchronous command on one thread; never shared.
class ArgumentBuffer {
 public:
  static constexpr size_t kSize = 256;

  ArgumentBuffer();
  ~ArgumentBuffer();
  ArgumentBuffer(const ArgumentBuffer&) = delete;
  ArgumentBuffer& operator=(const ArgumentBuffer&) = delete;

  /// Back to the start; the contents stay. Also clears the failed state.
  void Rewind();
  void PushInt(int32_t value);
  void PushDouble(double value);
  void PushPointer(const void* value);
  /// Kind 1: the int's address (+4); 2: the pointer slot's address (+8); 3: the double's
  /// address (+8); 0, 4, 5: the stored pointer itself (+8); above 5: the cursor (+0).
  /// Null past the end.
  void* Pop(int kind);

  // Typed reads (values may sit unaligned): false past the end.
  bool PopInt(int32_t* out);
  bool PopDouble(double* out);
  bool PopPointer(void** out);

  bool Failed() const { return failed_; }
  size_t Offset() const { return static_cast<size_t>(cursor_ - base_); }
  const unsigned char* Data() const { return base_; }

 private:
  bool Fits(size_t width);
  void Push(const void* value, size_t width);

  unsigned char* base_;
  unsigned char* cursor_;
  bool failed_ = false;
};
