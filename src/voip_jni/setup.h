// The call bridge binds com.talvoryn.Voip to call control: its native methods turn Java arguments
// into commands, and its callbacks turn events, records and crypto requests into Java calls.
//
// These two run on the thread that loads or unloads the library, when no native method does.
#pragma once

#include <jni.h>

/// Starts the call engine and finds the app's classes. It stops at the first that is missing, and
/// leaves no exception pending.
void VoipSetup(JavaVM* vm);

/// Lets go of the classes and stops the call engine.
void VoipCleanup(JavaVM* vm);
