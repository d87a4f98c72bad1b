import { editorFeature } from '../editor';
import { bootPage } from './startup';
// Last among the imports: the page's rules override those of the libraries imported above.
import './styles/index.css';

// The page script's entry: the feature folders hand their parts to bootPage as they land.
bootPage(window, editorFeature);
