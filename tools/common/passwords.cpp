// tools/common/passwords.cpp: passwords from the command line, a file or the terminal.
#include "passwords.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/utf.h"
#include "orvex/orvex_codec.h"

namespace orvex::cli {

namespace {

// "  LEFT  TEXT" wrapped to the width of the help texts, the text starting at `column` (or two
// spaces after LEFT when it is longer) and going on at `column`.
std::string optionLines(std::string_view left, std::string_view text, std::size_t column) {
  constexpr std::size_t kWidth = 90;
  std::string out = "  " + std::string(left);
  out.append(out.size() + 2 <= column ? column - out.size() : 2, ' ');
  std::size_t lineStart = 0;
  bool first = true;
  while (!text.empty()) {
    const auto space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    if (!first && out.size() - lineStart + 1 + word.size() > kWidth) {
      out += "\n";
      lineStart = out.size();
      out.append(column, ' ');
    } else if (!first) {
      out += ' ';
    }
    out.append(word);
    first = false;
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  }
  return out + "\n";
}

}  // namespace

std::string passwordHelp(PasswordUse use, std::size_t column) {
  return optionLines("-p, --password[=P]",
                     use == PasswordUse::Scrambling
                         ? "scramble with the password P; -p alone, or --password with no value, asks for it "
                           "twice on the terminal without echo (a P that starts with '-' is given as "
                           "--password=P or -pP)"
                         : "the password of scrambled entries; -p alone, or --password with no value, asks for "
                           "it on the terminal without echo (a P that starts with '-' is given as "
                           "--password=P or -pP)",
                     column) +
         optionLines("--password-file FILE", "the password is the first line of FILE ('-': standard input)",
                     column) +
         "Passwords obfuscate, they do not encrypt: the cipher is RC4 with no salt and no\n"
         "integrity check, and its key is the first n + 1 bytes of the password in UTF-16\n"
         "(n characters), about half of it, so 'abX' and 'abY' scramble alike. Use real\n"
         "encryption for secrets.\n";
}

const char kAskedPasswordHelp[] =
    "Without a password, the first scrambled entry asks for it on the terminal when standard\n"
    "input and standard error are one (three tries; the answer serves the rest).\n";

namespace {

// The terminal while echo is off, so that a signal that ends the program gives it back as it was.
int gTerminal = -1;
struct termios gSaved {};
volatile std::sig_atomic_t gEchoOff = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

void writeText(int fd, const char* text) {
  [[maybe_unused]] const ssize_t n = ::write(fd, text, std::strlen(text));
}

void restoreAndRaise(int sig) {
  if (gEchoOff) ::tcsetattr(gTerminal, TCSAFLUSH, &gSaved);
  gEchoOff = 0;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// One line typed on the terminal with echo off, after `prompt`; nullopt with `why` set.
std::optional<std::string> askOnTerminal(const char* prompt, std::string& why) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = "no terminal to ask for the password on (give it with --password-file FILE)";
    return std::nullopt;
  }
  struct termios saved {};
  if (::tcgetattr(fd, &saved) != 0) {
    why = std::string("cannot switch off the terminal's echo: ") + std::strerror(errno);
    ::close(fd);
    return std::nullopt;
  }
  struct sigaction previous[std::size(kEndingSignals)];
  gTerminal = fd;
  gSaved = saved;
  struct sigaction action {};
  action.sa_handler = restoreAndRaise;
  sigemptyset(&action.sa_mask);
  // A signal the program was started with ignored (nohup, a background job) stays ignored.
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], nullptr, &previous[i]);
    if (previous[i].sa_handler != SIG_IGN) ::sigaction(kEndingSignals[i], &action, nullptr);
  }

  struct termios quiet = saved;
  quiet.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK);
  quiet.c_lflag |= ECHONL;  // the Enter still moves to the next line
  // Echo goes off before the prompt shows, so nothing typed after the prompt is flushed or echoed.
  gEchoOff = 1;
  ::tcsetattr(fd, TCSAFLUSH, &quiet);
  writeText(fd, prompt);
  std::string line;
  bool ended = false;  // by Enter
  while (true) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n') {
      ended = true;
      break;
    }
    line.push_back(c);
  }
  ::tcsetattr(fd, TCSAFLUSH, &saved);
  gEchoOff = 0;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) ::sigaction(kEndingSignals[i], &previous[i], nullptr);
  if (!ended) writeText(fd, "\n");
  ::close(fd);
  gTerminal = -1;
  if (!ended && line.empty()) {
    why = "no password was typed";
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The first line of a file, without its line end; nullopt with `why` set.
std::optional<std::string> firstLineOf(const std::string& path, std::string& why) {
  const bool standardInput = path == "-";
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::string("cannot read: ") + std::strerror(errno);
    return std::nullopt;
  }
  // Byte by byte, so that standard input keeps whatever follows the line.
  std::string line;
  constexpr std::size_t kLongest = 64 * 1024;
  bool failed = false;
  while (line.size() <= kLongest) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::string("cannot read: ") + std::strerror(errno);
      failed = true;
      break;
    }
    if (n == 0 || c == '\n') break;
    line.push_back(c);
  }
  if (!standardInput) ::close(fd);
  if (failed) return std::nullopt;
  if (line.size() > kLongest) {
    why = "its first line is longer than 64 KiB";
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void warnWeakKey(std::string_view command, const std::u16string& password) {
  // The library's key of the text, as the calls that scramble take it: UTF-8.
  const std::size_t bytes = orvex_password_key_bytes(utf::utf16ToUtf8(password, utf::Utf8Form::Bytes).c_str());
  error(command, "warning: the password obfuscates, it does not encrypt: RC4 with no salt and no "
                 "integrity check, keyed with only the first " +
                     std::to_string(bytes) + " bytes of its UTF-16 form, about " + std::to_string(bytes / 2) +
                     " of its " + std::to_string(password.size()) + " characters");
}

}  // namespace

namespace {

// A password is no file-system name: a byte that is not UTF-8 stays U+FFFD in it, as it always
// was, so that the key of a password typed in another encoding does not change.
std::u16string passwordOf(std::string_view text) {
  std::u16string password = toUtf16(text);
  for (char16_t& c : password)
    if (c >= 0xDC80 && c <= 0xDCFF) c = u'\uFFFD';
  return password;
}

}  // namespace

std::optional<std::u16string> askEntryPassword(std::string_view command, const std::string& shown) {
  std::string why;
  const std::string prompt = "Password for " + shown + ": ";
  const auto typed = askOnTerminal(prompt.c_str(), why);
  if (!typed || typed->empty()) {
    error(command, typed ? "the password is empty" : why);
    return std::nullopt;
  }
  return passwordOf(*typed);
}

std::optional<std::u16string> passwordFrom(std::string_view command, const ParsedArgs& args, PasswordUse use,
                                           int& status) {
  const bool given = args.has("--password"), fromFile = args.has("--password-file");
  if (given && fromFile) {
    status = usageError(command, "give the password with -p/--password or with --password-file, not both");
    return std::nullopt;
  }
  std::string text, why;
  if (fromFile) {
    const std::string path = args.value("--password-file");
    // The first argument of every command that reads one is its input: pack's IN, the ARCHIVE.
    if (path == "-" && !args.positional.empty() && args.positional.front() == "-") {
      status = usageError(command, "standard input cannot give both the password and the input");
      return std::nullopt;
    }
    auto line = firstLineOf(path, why);
    if (line && line->empty()) why = "its first line is empty, which is no password";
    if (!line || line->empty()) {
      fileError(command, path, why);
      status = kExitFailure;
      return std::nullopt;
    }
    text = *line;
  } else if (given && args.hasNoValue("--password")) {
    auto first = askOnTerminal("Password: ", why);
    if (first && first->empty()) why = "the password is empty";
    std::optional<std::string> again;
    if (first && !first->empty() && use == PasswordUse::Scrambling) {
      again = askOnTerminal("Password again: ", why);
      if (again && *again != *first) why = "the two passwords differ";
    }
    if (!first || first->empty() || (use == PasswordUse::Scrambling && (!again || *again != *first))) {
      error(command, why);
      status = kExitFailure;
      return std::nullopt;
    }
    text = *first;
  } else {
    text = args.value("--password");
    if (given && text.empty() && use == PasswordUse::Scrambling) {  // never a silent "no password"
      status = usageError(command, "--password is empty, which is no password: nothing would be scrambled");
      return std::nullopt;
    }
  }
  const std::u16string password = passwordOf(text);
  if (use == PasswordUse::Scrambling && !password.empty()) warnWeakKey(command, password);
  return password;
}

}  // namespace orvex::cli
