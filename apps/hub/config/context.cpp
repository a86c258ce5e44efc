// The compiled-in application context.
