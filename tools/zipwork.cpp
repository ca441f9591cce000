// Placeholder until the work-alikes land.
