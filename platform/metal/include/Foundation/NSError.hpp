// Stand-in for Foundation's error object: domain, code and localized description.
#pragma once

#include "NSDictionary.hpp"
#include "NSString.hpp"

namespace NS {

class Error : public Referencing<Error> {
public:
    static Error* alloc();
    Error* init(const String* domain, Integer code, const Dictionary* userInfo);
    // An autoreleased error.
    static Error* error(const String* domain, Integer code, const Dictionary* userInfo);

    Integer code() const { return m_code; }
    String* domain() const { return m_domain; }
    String* localizedDescription() const { return m_description; }
    Dictionary* userInfo() const { return m_user_info; }

private:
    Error() = default;
    ~Error() override;
    String* m_domain = nullptr;
    Integer m_code = 0;
    Dictionary* m_user_info = nullptr;
    String* m_description = nullptr;
};

// Key of the user-info entry that holds the localized description.
String* LocalizedDescriptionKey();

}  // namespace NS
