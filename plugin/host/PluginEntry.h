#pragma once
// How a host creates the effect. createPluginFilter is the framework's factory function; the C
// functions below are the host-facing layer of this build (no platform plug-in format is built
// here): they create, prepare, render and save instances and turn every exception at that
// boundary into an error code.

#include <juce_audio_processors/juce_audio_processors.h>

/** A new PlumoraAudioProcessor over copies of the compiled-in documents; owned by the caller. */
juce::AudioProcessor* createPluginFilter();

extern "C" {

/** Result codes of the host-facing layer. */
enum PlumoraResult {
    PlumoraOK = 0,
    PlumoraInvalidArgument = -50,
    PlumoraFailed = -1,
};

typedef struct PlumoraInstance PlumoraInstance;

/** A new instance in *instance, or an error code (the instance is then null). */
int PlumoraCreateInstance(PlumoraInstance** instance);
void PlumoraDestroyInstance(PlumoraInstance* instance);
/** Prepares for a sample rate and a maximum block; the latency in samples in *latency. */
int PlumoraInitialize(PlumoraInstance* instance, double sampleRate, int maxFrames, int* latency);
/** Renders frames (at most the prepared maximum) of two channels in place. */
int PlumoraRender(PlumoraInstance* instance, float* left, float* right, int frames);
/** Bytes of the state chunk: with a null buffer, *size gets the size needed. */
int PlumoraGetState(PlumoraInstance* instance, void* buffer, int* size);
int PlumoraSetState(PlumoraInstance* instance, const void* data, int size);
/** Host parameter count, and get/set of a normalised value by host index. */
int PlumoraGetParameterCount(PlumoraInstance* instance, int* count);
int PlumoraGetParameter(PlumoraInstance* instance, int index, float* value);
int PlumoraSetParameter(PlumoraInstance* instance, int index, float value);

} // extern "C"
