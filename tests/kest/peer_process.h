// A peer program (peer/kest_peer.cpp) run as a child process: lines to its standard input, its
// standard output collected by a reader thread. Waits are bounded in real time; the child is asked to
// quit at the end and killed when it does not.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kest_test {

class PeerProcess {
public:
  // Runs the peer with the arguments; its registry is the folder.
  PeerProcess(const std::vector<std::string>& args, const std::string& registryDir) {
    // A peer that has already ended (a refused SLAVE quits by itself) must not end the test through
    // its closed pipe: writes to it fail instead.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      setenv("KEST_REGISTRY_DIR", registryDir.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(KEST_PEER_PATH)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(KEST_PEER_PATH, argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    reader_ = std::thread([this] { ReadLoop(); });
  }
  ~PeerProcess() {
    if (toChild_ >= 0) {
      const std::string quit = "quit\n";
      (void)!write(toChild_, quit.data(), quit.size());  // fails harmlessly when the peer has ended
    }
    if (toChild_ >= 0) close(toChild_);
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
      ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    close(fromChild_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  void Send(const std::string& line) {
    const std::string l = line + "\n";
    if (toChild_ >= 0 && write(toChild_, l.data(), l.size()) != ssize_t(l.size())) ADD_FAILURE() << "write";
  }
  // Until a line that starts with the text arrives (10 s at most); answers whether it did.
  bool WaitLine(const std::string& start, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (Count(start) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  int Count(const std::string& start) {
    std::lock_guard<std::mutex> g(lock_);
    int n = 0;
    for (const std::string& l : lines_)
      if (l.rfind(start, 0) == 0) ++n;
    return n;
  }
  std::string Output() {
    std::lock_guard<std::mutex> g(lock_);
    std::string all;
    for (const std::string& l : lines_) all += l + "\n";
    return all;
  }

private:
  void ReadLoop() {
    std::string partial;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fromChild_, buf, sizeof buf);
      if (n <= 0) return;
      partial.append(buf, size_t(n));
      size_t at;
      while ((at = partial.find('\n')) != std::string::npos) {
        std::lock_guard<std::mutex> g(lock_);
        lines_.push_back(partial.substr(0, at));
        partial.erase(0, at + 1);
      }
    }
  }

  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  std::thread reader_;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace kest_test
