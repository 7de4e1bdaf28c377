// Application driver of torvi-richards (placeholder until the driver lands).
