#include "backup_worker.h"

#include <utility>

namespace pelk::app {

BackupWorker::BackupWorker(BackupSaver save) : save_(std::move(save)), thread_([this] { Work(); }) {}

BackupWorker::~BackupWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void BackupWorker::Submit(std::size_t index, const Device &device, std::vector<unsigned char> data) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back({index, device, std::move(data)});
    ++busy_;
  }
  wake_.notify_one();
}

std::vector<BackupWorker::Done> BackupWorker::TakeDone() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Done> done = std::move(done_);
  done_.clear();
  busy_ -= done.size();
  return done;
}

bool BackupWorker::Busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_ > 0;
}

void BackupWorker::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, nothing left
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    BackupResult result = save_(job.device, job.data);
    lock.lock();
    done_.push_back({job.index, std::move(result)});
  }
}

}  // namespace pelk::app
