/*
 * Lets a signal wake an event loop that is waiting outside the interpreter. start makes two
 * non-blocking pipes, points the interpreter's signal wake-up descriptor at one, and starts a
 * thread that polls both. Each batch of signal bytes is forwarded to the previously set descriptor
 * and triggers the wake callback; a byte on the stop pipe ends the thread. The destructor stops
 * and joins the thread before restoring the old descriptor and closing the pipes.
 */
#include "engine_py/app/interrupts.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <nanobind/nanobind.h>

#include <cerrno>

#include "engine_py/events/dispatch.h"

namespace nb = nanobind;

namespace engine_py {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool make_pipe(int& read_end, int& write_end) {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  read_end = fds[0];
  write_end = fds[1];
  return true;
}

}  // namespace

std::unique_ptr<SignalWake> SignalWake::start(std::function<void()> wake) {
  std::unique_ptr<SignalWake> w(new SignalWake());
  w->wake_ = std::move(wake);
  // If a pipe cannot be made, the object is returned with no thread and nothing installed; its
  // destructor closes whatever did open.
  if (!make_pipe(w->signal_read_, w->signal_write_) || !make_pipe(w->stop_read_, w->stop_write_))
    return w;
  try {
    nb::object set_wakeup_fd = nb::module_::import_("signal").attr("set_wakeup_fd");
    nb::object previous = set_wakeup_fd(w->signal_write_, nb::arg("warn_on_full_buffer") = false);
    // set_wakeup_fd returns the earlier descriptor, which is -1 when there was none, so nothing is
    // forwarded.
    w->previous_ = nb::cast<int>(previous);
    w->installed_ = true;
  } catch (nb::python_error& e) {
    // Not the main thread: signals are handled there, and it is not turning this loop.
    if (dispatch::is_interrupt(e)) throw;
    return w;
  }
  w->thread_ = std::thread([raw = w.get()] { raw->watch(); });
  return w;
}

void SignalWake::watch() {
  pollfd fds[2] = {{signal_read_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
  for (;;) {
    // Waits with no timeout and retries on EINTR.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop pipe is checked first, so a stop wins even while signal bytes are pending.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    char buf[64];
    ssize_t n;
    bool any = false;
    // The read end is non-blocking, so this loop empties the pipe and stops. Several signals then
    // cost one wake.
    while ((n = ::read(signal_read_, buf, sizeof buf)) > 0) {
      any = true;
      // Whoever listened before us (an asyncio loop, say) still hears the signal.
      if (previous_ >= 0) (void)!::write(previous_, buf, static_cast<size_t>(n));
    }
    if (any && wake_) wake_();
  }
}

SignalWake::~SignalWake() {
  if (thread_.joinable()) {
    (void)!::write(stop_write_, "x", 1);
    thread_.join();
  }
  if (installed_) {
    try {
      nb::module_::import_("signal").attr("set_wakeup_fd")(previous_);
    } catch (nb::python_error&) {
      // The descriptor handed back was closed meanwhile: nothing to restore.
    }
  }
  close_fd(signal_read_);
  close_fd(signal_write_);
  close_fd(stop_read_);
  close_fd(stop_write_);
}

void check_signals() {
  if (PyErr_CheckSignals() == 0) return;
  dispatch::log_current_exception();
}

}  // namespace engine_py
