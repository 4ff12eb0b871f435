#pragma once
// Managed states: the shared records that commands reach by type. The application registers
// each once (some before the setup hook, the rest in it); a command that needs one that is
// not registered yet is refused by the dispatcher before its body runs.
#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

namespace qv {

class ManagedStates {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lk(mutex_);
    map_[std::type_index(typeid(T))] = std::move(value);
  }
  // The registered value, or null.
  template <class T>
  std::shared_ptr<T> find() const {
    std::lock_guard lk(mutex_);
    auto it = map_.find(std::type_index(typeid(T)));
    return it == map_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  // The registered value; only for callers that the dispatcher already checked.
  template <class T>
  std::shared_ptr<T> get() const {
    auto v = find<T>();
    if (!v) throw std::logic_error(std::string("managed state missing: ") + typeid(T).name());
    return v;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
};

template <class T>
bool is_managed(const ManagedStates& states) {
  return states.find<T>() != nullptr;
}

}  // namespace qv
