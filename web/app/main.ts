import { bootPage } from './startup';

// The page script's entry: the feature folders hand their parts to bootPage as they land.
bootPage(window);
