// Saves the devices' backups on a thread of its own: with many devices,
// each file created and synced on the loop's thread held every other
// device's exchanges up (64 backups: some 90 ms of the loop's time, and on
// a disk whose sync takes milliseconds far more).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "device_list.h"
#include "pelk/backup_writer.h"

namespace pelk::app {

// Saves one device's read-back; the loop's caller decides where. Called on
// the worker's thread when the loop saves aside.
using BackupSaver = std::function<BackupResult(const Device &device, const std::vector<unsigned char> &data)>;

class BackupWorker {
 public:
  explicit BackupWorker(BackupSaver save);
  ~BackupWorker();  // finishes the saves submitted, then ends the thread
  BackupWorker(const BackupWorker &) = delete;
  BackupWorker &operator=(const BackupWorker &) = delete;

  // The backup of the loop's device `index`, saved in the order submitted.
  void Submit(std::size_t index, const Device &device, std::vector<unsigned char> data);
  struct Done {
    std::size_t index;
    BackupResult result;
  };
  // The saves that ended since the last call, in their order.
  std::vector<Done> TakeDone();
  // A save submitted was not yet taken back.
  bool Busy() const;

 private:
  struct Job {
    std::size_t index;
    Device device;
    std::vector<unsigned char> data;
  };
  void Work();

  BackupSaver save_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::vector<Done> done_;
  std::size_t busy_ = 0;  // submitted, not yet taken back
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is ready
};

}  // namespace pelk::app
