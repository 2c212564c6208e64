// The Foundation stand-in's umbrella header.
#pragma once

#include "NSDictionary.hpp"
#include "NSError.hpp"
#include "NSNumber.hpp"
#include "NSObject.hpp"
#include "NSString.hpp"
