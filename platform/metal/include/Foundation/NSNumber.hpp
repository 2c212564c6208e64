// Stand-in for Foundation's boxed number (integers, as the property dictionaries use them).
#pragma once

#include <cstdint>

#include "NSObject.hpp"

namespace NS {

class Number : public Referencing<Number> {
public:
    static Number* number(int32_t value);
    static Number* number(uint32_t value);
    static Number* number(int64_t value);
    static Number* number(uint64_t value);

    int32_t intValue() const { return static_cast<int32_t>(m_value); }
    uint32_t unsignedIntValue() const { return static_cast<uint32_t>(m_value); }
    int64_t longLongValue() const { return m_value; }
    uint64_t unsignedLongLongValue() const { return static_cast<uint64_t>(m_value); }

private:
    explicit Number(int64_t value) : m_value(value) {}
    int64_t m_value;
};

}  // namespace NS
