#pragma once
// Errors as values. An Error is a chain of messages, outermost first; text()
// joins them with ": ", the form in which every failure reaches the user.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvalen {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Returns this error as the cause of a new, outer message.
  [[nodiscard]] Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }
  [[nodiscard]] Error context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

  // The outermost message alone, without its causes.
  const std::string& message() const { return chain_.front(); }
  const std::vector<std::string>& chain() const { return chain_; }
  std::string text() const;

  // A fact about the failure that callers decide on instead of reading its
  // text (for example the backend refusing the sign-in); empty when none.
  // Kept through context().
  const std::string& code() const { return code_; }
  [[nodiscard]] Error with_code(std::string code) && {
    code_ = std::move(code);
    return std::move(*this);
  }

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> chain_;
  std::string code_;
};

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// The text of errno `code` as the C library words it ("No such file or directory").
std::string errno_text(int code);
// An Error for a failed system call: the system's text alone, as the user is
// shown it; callers add their own context (fs::file_error adds the file's name).
Error errno_error(int code);

}  // namespace corvalen

// Unwraps a Result or returns its error from the enclosing function.
// GCC statement expression: the one propagation style of this codebase.
// Not inside a braced initializer after a member that owns memory: both GCC
// and Clang skip the destructors of members already built when it returns.
#define TRY(...)                                                              \
  ({                                                                          \
    auto&& try_result_ = (__VA_ARGS__);                                       \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                           \
  })

// Like TRY, but a failure returns with `outer` (a std::string) as its new outermost message.
// (libstdc++ 12 has no monadic operations on std::expected.)
#define TRY_CONTEXT(outer, ...)                                                              \
  ({                                                                                         \
    auto&& try_result_ = (__VA_ARGS__);                                                      \
    if (!try_result_) return std::unexpected(std::move(try_result_).error().context(outer)); \
    std::move(try_result_).value();                                                          \
  })

// For Result<void>: returns the error, if any.
#define TRY_VOID(...)                                                         \
  do {                                                                        \
    auto&& try_result_ = (__VA_ARGS__);                                       \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
  } while (0)
