/*
 * Per-element data is kept as named arrays, grouped by element kind in a PropertyContainer that
 * keeps every array at one length. Each array reports its element type's type_info, so get returns
 * a typed Property handle only when both name and type match, and an empty handle otherwise.
 * Handles are raw pointers into arrays the container owns through unique_ptr, so a handle stays
 * usable while its array is in the container, even as more arrays are added.
 */
#pragma once
// Named per-element properties of a mesh ("v:texcoord", "h:texcoord", "f:color", ...).

#include <memory>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

namespace easy3d {

/// One named array of values, one per element.
class BasePropertyArray {
public:
    explicit BasePropertyArray(std::string name) : name_(std::move(name)) {}
    virtual ~BasePropertyArray() = default;
    const std::string &name() const { return name_; }
    virtual void resize(std::size_t n) = 0;
    virtual std::size_t size() const = 0;
    virtual const std::type_info &type() const = 0;

private:
    std::string name_;
};

template <class T> class PropertyArray : public BasePropertyArray {
public:
    PropertyArray(const std::string &name, T value) : BasePropertyArray(name), value_(value) {}
    // Slots added by growing take the value given at add; shrinking drops the tail.
    void resize(std::size_t n) override { data_.resize(n, value_); }
    std::size_t size() const override { return data_.size(); }
    const std::type_info &type() const override { return typeid(T); }
    std::vector<T> &vector() { return data_; }

private:
    std::vector<T> data_;
    // Default for new slots, e.g. add<float>("v:w", 1.0f) fills every later slot with 1.
    T value_;
};

/// Handle to a property; false when the property does not exist.
template <class T> class Property {
public:
    Property() = default;
    explicit Property(PropertyArray<T> *p) : array_(p) {}
    explicit operator bool() const { return array_ != nullptr; }
    typename std::vector<T>::reference operator[](std::size_t i) { return array_->vector()[i]; }
    typename std::vector<T>::const_reference operator[](std::size_t i) const {
        return static_cast<const std::vector<T> &>(array_->vector())[i];
    }
    std::vector<T> &vector() { return array_->vector(); }
    const std::vector<T> &vector() const { return array_->vector(); }
    const std::string &name() const { return array_->name(); }

private:
    PropertyArray<T> *array_ = nullptr;
};

/// The properties of one element kind, all kept at the same size.
class PropertyContainer {
public:
    template <class T> Property<T> add(const std::string &name, T value = T()) {
        // A name already taken, whatever its type, yields an empty handle instead of a second
        // array.
        if (get<T>(name) || find(name)) return Property<T>();
        auto array = std::make_unique<PropertyArray<T>>(name, value);
        // New arrays start at the container's current size, so a property added after 10 vertices
        // already has 10 entries.
        array->resize(size_);
        auto *raw = array.get();
        arrays_.push_back(std::move(array));
        return Property<T>(raw);
    }
    template <class T> Property<T> get(const std::string &name) const {
        BasePropertyArray *p = find(name);
        if (!p || p->type() != typeid(T)) return Property<T>();
        return Property<T>(static_cast<PropertyArray<T> *>(p));
    }
    bool remove(const std::string &name);
    BasePropertyArray *find(const std::string &name) const;
    void resize(std::size_t n);
    std::size_t size() const { return size_; }
    std::vector<std::string> names() const;

private:
    std::vector<std::unique_ptr<BasePropertyArray>> arrays_;
    std::size_t size_ = 0;
};

} // namespace easy3d
