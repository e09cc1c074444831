// A libOpenSLES.so that has the interface ids, but no slCreateEngine.

#define ID(name) extern "C" [[gnu::visibility("default")]] const char* const name = #name

ID(SL_IID_ENGINE);
ID(SL_IID_ANDROIDCONFIGURATION);
ID(SL_IID_ANDROIDSIMPLEBUFFERQUEUE);
ID(SL_IID_VOLUME);
ID(SL_IID_PLAY);
ID(SL_IID_RECORD);
