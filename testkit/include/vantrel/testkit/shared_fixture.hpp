#pragma once
// Set-up that a whole suite shares, made once, by the first test that asks for it.
//
// GoogleTest reports every test of a suite whose per-suite set-up hook fails as skipped, which hides a
// fixture that could not be made (a tool missing, a command failing). Made from each test's
// SetUp instead, a failure fails every test of the suite with its reason:
//
//     void SetUp() override {
//         shared_ = fixture_.get();
//         ASSERT_TRUE(shared_) << fixture_.error();
//     }

#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace vantrel::testkit {

template <class T>
class SharedFixture {
public:
    // T's default constructor makes the fixture; an exception from it is the set-up's failure,
    // kept and reported to every later caller without trying again.
    const T* get() {
        std::call_once(once_, [this] {
            try {
                value_.emplace();
            } catch (const std::exception& e) {
                error_ = std::string("the suite's shared set-up failed: ") + e.what();
            }
        });
        return value_ ? &*value_ : nullptr;
    }
    const std::string& error() const { return error_; }

private:
    std::once_flag once_;
    std::optional<T> value_;
    std::string error_;
};

}  // namespace vantrel::testkit
