// OFX support layer internals: the host record and the suites fetched from it at Load.
#pragma once

#include "platform/ofx/support/core.h"

namespace OFX::Private {

extern OfxHost* gHost;
extern const OfxPropertySuiteV1* gPropSuite;
extern const OfxImageEffectSuiteV1* gEffectSuite;
extern const OfxParameterSuiteV1* gParamSuite;
extern const OfxMessageSuiteV1* gMessageSuite;
extern const OfxMessageSuiteV2* gMessageSuiteV2;  // null when the host offers only version 1
extern const OfxMultiThreadSuiteV1* gThreadSuite;
extern const OfxInteractSuiteV1* gInteractSuite;

// Fetches the suites and reads the host description; raises HostInadequate for a missing required suite.
void loadSuites();

// The status an action answers for the exception being handled (call only inside a catch block).
OfxStatus currentExceptionStatus();

}  // namespace OFX::Private
