#pragma once
// Accessor pair for a plain record field: Name() and setName(value), named as the
// record's fields are (Key, MSG, UnixTimeDelivered ...). Leaves the class in private
// access, so declare fields last or reopen public: after them.
#define VELMOR_FIELD(Type, Name, initial)                   \
public:                                                     \
    const Type& Name() const { return m_##Name; }           \
    void set##Name(const Type& value) { m_##Name = value; } \
                                                            \
private:                                                    \
    Type m_##Name = initial;
